/*
 * Runs a real GTK main loop on its own thread and hands tasks to it as idle callbacks. The
 * constructor returns only once the loop is turning, and the destructor lets pending work finish
 * before it quits the loop and joins. Calls made on the loop's own thread run at once, since
 * waiting there would block the loop they wait for.
 */
#include "gtk_app.h"

#include <gtk/gtk.h>

#include <future>

namespace qv::test {

namespace {
void post(std::function<void()> task)
{
    // The copy belongs to the GLib source, whose destroy callback deletes it even if the source is
    // removed unrun.
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}
}  // namespace

GtkTestApp::GtkTestApp()
{
    std::promise<bool> started;
    auto ready = started.get_future();
    m_thread = std::thread([&started] {
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) {
            started.set_value(false);
            return;
        }
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<std::promise<bool>*>(data)->set_value(true);
                return G_SOURCE_REMOVE;
            },
            &started);
        gtk_main();
    });
    if (!ready.get()) {
        m_thread.join();
        throw std::runtime_error("GTK cannot start: no X display");
    }
}

GtkTestApp::~GtkTestApp()
{
    wait_idle(std::chrono::seconds(60));
    post([] { gtk_main_quit(); });
    m_thread.join();
}

Result<void> GtkTestApp::dispatch_to_main_thread(std::function<void()> task)
{
    if (on_main_thread())
        task();
    else
        post(std::move(task));
    return {};
}

Result<void> GtkTestApp::run_on_main_thread(std::function<void()> task, std::chrono::milliseconds limit)
{
    if (on_main_thread()) {
        task();
        return {};
    }
    // Shared with the posted task, which may still run and set the promise after the caller has
    // timed out and left.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready)
        return AppError::shell("the main thread did not answer in time");
    return {};
}

void GtkTestApp::on_main(std::function<void()> task)
{
    (void)run_on_main_thread(std::move(task), std::chrono::hours(1));
}

}  // namespace qv::test
