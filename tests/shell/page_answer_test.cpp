// The shell's yes-or-no questions to a page, asked of a real WebKitGTK view: the answer comes back
// through the script's error, its value never.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/page_answer.h"
#include "support/main_loop.h"

namespace {

using qv::shell::PageAnswer;

struct Answered {
    std::optional<PageAnswer> answer;
    std::string failure;
};

class PageAnswerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        window = gtk_offscreen_window_new();
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        bool loaded = false;
        auto handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                        }),
                                        &loaded);
        webkit_web_view_load_html(view, "<!doctype html><html><body><div id=root>Ready</div></body></html>", nullptr);
        ASSERT_TRUE(qv::test::pump_until([&] { return loaded; }));
        g_signal_handler_disconnect(view, handler);
    }

    void TearDown() override
    {
        if (window) gtk_widget_destroy(window);
    }

    Answered wait_for(const std::function<void(qv::shell::OnPageAnswer)>& ask)
    {
        Answered out;
        ask([&out](PageAnswer answer, const std::string& failure) {
            out.answer = answer;
            out.failure = failure;
        });
        EXPECT_TRUE(qv::test::pump_until([&] { return out.answer.has_value(); })) << "no answer came";
        return out;
    }

    // A failure carries what the engine said about it.
    static void expect_answer(const Answered& got, PageAnswer expected, const char* name, const char* failure_says)
    {
        EXPECT_EQ(got.answer, expected) << name << ": " << got.failure;
        if (expected == PageAnswer::Failed) {
            EXPECT_NE(got.failure.find(failure_says), std::string::npos) << name;
        } else {
            EXPECT_EQ(got.failure, "") << name;
        }
    }

    GtkWidget* window {nullptr};
    WebKitWebView* view {nullptr};
};

TEST_F(PageAnswerTest, questions_come_back_as_the_page_answers_them)
{
    struct Case {
        const char* name;
        const char* expression;
        PageAnswer expected;
    };
    const std::vector<Case> cases {
        {"a true expression", "document.getElementById('root').innerText === 'Ready'", PageAnswer::Yes},
        {"a false expression", "document.getElementById('missing') !== null", PageAnswer::No},
        {"a truthy value that is not a boolean", "document.getElementById('root')", PageAnswer::Yes},
        {"an expression spread over lines, as an arrow called at once", "(() => {\n  return 1 + 1 === 2;\n})()",
         PageAnswer::Yes},
        {"a script that throws by itself", "document.getElementById('missing').innerText === ''", PageAnswer::Failed},
    };
    for (const auto& c : cases) {
        auto got = wait_for([&](auto done) { qv::shell::ask_page(view, c.expression, std::move(done)); });
        expect_answer(got, c.expected, c.name, "TypeError");
    }
}

TEST_F(PageAnswerTest, async_questions_await_and_see_their_arguments)
{
    struct Case {
        const char* name;
        const char* body;
        double limit;  // the call's `limit` argument
        PageAnswer expected;
    };
    const std::vector<Case> cases {
        {"an answer after two frames", "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));\nreturn true;",
         0, PageAnswer::Yes},
        {"an answer from the argument, yes", "await new Promise(done => setTimeout(done, limit));\nreturn limit > 5;", 10,
         PageAnswer::Yes},
        {"an answer from the argument, no", "await new Promise(done => setTimeout(done, limit));\nreturn limit > 5;", 1,
         PageAnswer::No},
        {"a body with names of its own (answer, ready)", "const answer = false;\nconst ready = () => !answer;\nreturn ready();", 0,
         PageAnswer::Yes},
        {"a body whose promise rejects", "await Promise.reject(new Error('the document went away'));", 0, PageAnswer::Failed},
    };
    for (const auto& c : cases) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "limit", "d", c.limit);
        GVariant* dict = g_variant_dict_end(&arguments);
        auto got = wait_for([&](auto done) { qv::shell::ask_page_async(view, c.body, dict, std::move(done)); });
        expect_answer(got, c.expected, c.name, "the document went away");
    }
}

TEST(PageAnswer, only_the_answers_own_words_at_the_end_of_a_message_answer)
{
    struct Case {
        const char* message;
        PageAnswer expected;
    };
    const std::vector<Case> cases {
        {"about:blank:1:73: Error: quorvane-page-answer:yes", PageAnswer::Yes},
        {"Error: quorvane-page-answer:no", PageAnswer::No},
        {"quorvane-page-answer:yes", PageAnswer::Yes},
        {"Error: quorvane-page-answer:yes, then something else", PageAnswer::Failed},
        {"Error: quorvane-page-answer:maybe", PageAnswer::Failed},
        {"TypeError: null is not an object (evaluating 'root.innerText')", PageAnswer::Failed},
        {"Error: yes", PageAnswer::Failed},
        {"", PageAnswer::Failed},
        {nullptr, PageAnswer::Failed},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::shell::page_answer_of(c.message), c.expected) << (c.message ? c.message : "(null)");
}

}  // namespace
