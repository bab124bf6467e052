// A real dictation on a private desktop: the built program with its stored settings and a provider
// on 127.0.0.1, a GTK text field of another X client holding the focus, the shortcut pressed with
// XTest, speech made by espeak-ng played into the virtual microphone, and then the field, the
// clipboard, the stored take with its recording and the usage row looked at. A second run is
// cancelled with Escape and must leave nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "db/mod.h"
#include "db/open.h"
#include "db/providers.h"
#include "db/settings.h"
#include "db/takes.h"
#include "error.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with names above.
#include "support/xtest_keyboard.h"
#include <X11/Xutil.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* spoken_words = "Hello from the dictation test";
constexpr const char* answer_text = "Hello from the dictation test.";
constexpr std::int64_t answer_words = 5;
constexpr const char* earlier_clipboard = "what the clipboard held before";
// Silence after the words, so that a stop that comes a moment early cuts no speech.
constexpr double trailing_silence_s = 0.5;
// Every wait for the program, its daemons or the other client: long enough for a busy machine.
constexpr auto patience = std::chrono::milliseconds(60s);

std::string env_or_empty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The full path of a program on PATH (posix_spawn does not search it).
std::string tool(const std::string& name)
{
    std::istringstream path(env_or_empty("PATH"));
    for (std::string dir; std::getline(path, dir, ':');) {
        auto candidate = fs::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// --- WAV files ---------------------------------------------------------------------------------

struct Wav {
    int format {0};
    int channels {0};
    int rate {0};
    int bits {0};
    std::vector<std::int16_t> samples;  // 16-bit PCM only

    double seconds() const { return rate > 0 && channels > 0 ? double(samples.size()) / channels / rate : 0; }
};

std::uint32_t le32(const std::string& b, std::size_t at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// Reads a RIFF WAVE file chunk by chunk; the text says what is wrong with one that cannot be read.
std::variant<Wav, std::string> read_wav(const std::string& bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::string("not a RIFF WAVE file");
    Wav wav;
    bool have_format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        auto id = bytes.substr(at, 4);
        std::size_t size = le32(bytes, at + 4);
        std::size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            wav.format = le16(bytes, body);
            wav.channels = le16(bytes, body + 2);
            wav.rate = int(le32(bytes, body + 4));
            wav.bits = le16(bytes, body + 14);
            have_format = true;
        } else if (id == "data") {
            if (!have_format) return std::string("the data chunk comes before the format chunk");
            if (wav.format != 1 || wav.bits != 16) return std::string("not 16-bit PCM");
            size = std::min(size, bytes.size() - body);
            for (std::size_t i = 0; i + 1 < size; i += 2) wav.samples.push_back(std::int16_t(le16(bytes, body + i)));
            return wav;
        }
        at = body + size + (size & 1);
    }
    return std::string("no data chunk");
}

// The loudness (root mean square) of each 20 ms stretch.
std::vector<double> loudness(const Wav& wav)
{
    std::vector<double> out;
    std::size_t window = std::max<std::size_t>(1, std::size_t(wav.rate) * wav.channels / 50);
    for (std::size_t at = 0; at + window <= wav.samples.size(); at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) sum += double(wav.samples[i]) * wav.samples[i];
        out.push_back(std::sqrt(sum / double(window)));
    }
    return out;
}

// What a speech server would find wrong with an upload of speech lasting `speech_s` seconds: it must be
// 16 kHz mono 16-bit PCM, at least as long as the speech and under a minute, with loud stretches (the
// words) and silent ones (the pauses around them; a steady tone such as the sine source has none).
std::optional<std::string> upload_problem(const std::string& bytes, double speech_s)
{
    auto read = read_wav(bytes);
    if (auto* problem = std::get_if<std::string>(&read)) return *problem;
    const auto& wav = std::get<Wav>(read);
    if (wav.rate != 16000 || wav.channels != 1)
        return "expected 16000 Hz mono, got " + std::to_string(wav.rate) + " Hz with " + std::to_string(wav.channels) +
               " channels";
    if (wav.seconds() < speech_s || wav.seconds() > 60)
        return "a recording of " + std::to_string(wav.seconds()) + " s for " + std::to_string(speech_s) + " s of speech";
    auto levels = loudness(wav);
    auto loud = std::count_if(levels.begin(), levels.end(), [](double l) { return l >= 1000; });
    auto quiet = std::count_if(levels.begin(), levels.end(), [](double l) { return l < 100; });
    if (loud < 10) return "hardly any sound: " + std::to_string(loud) + " loud stretches of 20 ms";
    if (quiet < 10) return "no pauses: " + std::to_string(quiet) + " quiet stretches of 20 ms";
    return std::nullopt;
}

// --- the keyboard ------------------------------------------------------------------------------

// Key presses through XTest, as a person at the keyboard makes them.
using Keyboard = XTestKeyboard;

// --- the scene ---------------------------------------------------------------------------------

class SpokenDictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"DISPLAY", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            ASSERT_FALSE(env_or_empty(name).empty()) << name << " is not set: run this through tests/env/isolate.sh";
        for (const char* name : {"espeak-ng", "sox", "paplay"}) ASSERT_FALSE(tool(name).empty()) << name << " is missing";
        data_dir = fs::path(env_or_empty("XDG_DATA_HOME")) / build::identifier;
        recordings_dir = data_dir / "recordings";
        make_speech();
        ASSERT_FALSE(HasFatalFailure());

        double speech = speech_s;
        server.on("POST", "/audio/transcriptions", [speech](const RecordedRequest& request) {
            const auto* file = request.part("file");
            auto problem = file ? upload_problem(file->content, speech) : std::optional<std::string>("no file part");
            if (problem) return FakeReply::json(422, nlohmann::json {{"error", {{"message", *problem}}}}.dump());
            return FakeReply::json(200, nlohmann::json {{"text", std::string(" ") + answer_text + "\n"}}.dump());
        });
        seed_database();
    }

    void TearDown() override
    {
        if (target) target->signal(SIGTERM);
        if (app) {
            app->signal(SIGTERM);
            auto code = app->wait(patience);
            EXPECT_EQ(code, std::optional<int>(0)) << "the program did not end cleanly after SIGTERM";
        }
        if (!HasFailure()) return;
        std::cerr << "--- the program's log ---\n" << read_file(log_file()) << "--- what the field's client said ---\n";
        if (target)
            for (const auto& line : target->lines()) std::cerr << line << "\n";
    }

    fs::path log_file() const
    {
        return fs::path(env_or_empty("XDG_STATE_HOME")) / build::identifier / "Quorvane.log";
    }

    // Speech from espeak-ng, then half a second of silence.
    void make_speech()
    {
        auto spoken = scratch / "spoken.wav";
        Child espeak({tool("espeak-ng"), "-w", spoken.string(), spoken_words});
        ASSERT_EQ(espeak.wait(patience), std::optional<int>(0)) << "espeak-ng failed";
        auto read = read_wav(read_file(spoken));
        ASSERT_TRUE(std::holds_alternative<Wav>(read)) << std::get<std::string>(read);
        speech_s = std::get<Wav>(read).seconds();
        ASSERT_GT(speech_s, 0.5) << "espeak-ng made hardly any speech";

        speech_file = scratch / "speech.wav";
        Child sox({tool("sox"), spoken.string(), speech_file.string(), "pad", "0", std::to_string(trailing_silence_s)});
        ASSERT_EQ(sox.wait(patience), std::optional<int>(0)) << "sox failed";
    }

    // The database as the program makes it at start, with a local speech server chosen as the provider
    // and the microphone set to the virtual one.
    void seed_database()
    {
        auto pool = db::open_database(data_dir / db::database_file_name);
        ASSERT_TRUE(pool.ok()) << error_message(pool.error());
        db::ProviderInput local {"whisper-cpp", "Local Whisper", server.origin(), "", "local", nlohmann::ordered_json::object()};
        auto provider = db::insert_provider(**pool, local);
        ASSERT_TRUE(provider.ok()) << error_message(provider.error());

        auto settings = db::default_settings();
        settings.default_transcription_provider_id = provider->id;
        settings.input_device = "pulse:vmic";
        settings.activation = "toggle";
        settings.main_shortcut = "Alt+Space";
        settings.cancel_shortcut = "Escape";
        settings.auto_update = false;  // nothing but the loopback server is reachable here
        // Past the first-run tour, whose end the page saves whenever it notices the first dictation.
        settings.tour_done = true;
        ASSERT_TRUE(db::store_settings(**pool, settings).ok());
    }

    // Starts the program and waits until its window is up and the shortcut acts; then the other client,
    // whose field takes the keyboard focus from the program's window.
    void start_desktop()
    {
        start_program();
        ASSERT_FALSE(HasFatalFailure());
        target = std::make_unique<Child>(
            std::vector<std::string> {QV_PASTE_TARGET, "--clipboard", earlier_clipboard, "--report-clipboard"});
        // Its own clipboard text is not reported: every "clipboard:" line is another client's doing.
        ASSERT_TRUE(target->wait_for_line("ready", patience)) << "the text field did not get the focus";
    }

    // Starts the program and waits until its window is up, the shortcut acts and every line of `also`
    // has been logged.
    void start_program(std::set<std::string> also = {})
    {
        app = std::make_unique<Child>(std::vector<std::string> {QV_APP_BINARY});
        std::set<std::string> awaited {"[quorvane_lib::shortcuts][INFO] the dictation shortcut is Alt+Space",
                                       "the main window shows its page"};
        awaited.merge(also);
        while (!awaited.empty()) {
            auto line = app->read_line(patience);
            ASSERT_TRUE(line) << "the program did not come up; still waiting for: " << *awaited.begin();
            std::erase_if(awaited, [&](const std::string& needle) { return line->find(needle) != std::string::npos; });
        }
    }

    // Waits for the program's next log line holding one of `needles`; the line, or nothing at the limit.
    std::optional<std::string> await_log(const std::vector<std::string>& needles)
    {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = app->read_line(left);
            if (!line) return std::nullopt;
            for (const auto& needle : needles)
                if (line->find(needle) != std::string::npos) return line;
        }
    }

    void expect_status(const std::string& stage)
    {
        auto line = await_log({"status: ", "dictation failed: "});
        ASSERT_TRUE(line) << "no status after waiting for " << stage;
        EXPECT_NE(line->find("[quorvane_lib::pipeline][INFO] status: " + stage), std::string::npos)
            << "expected the status " << stage << ", got: " << *line;
    }

    // Plays the speech into the null sink whose monitor the virtual microphone is; returns when the
    // sound server has played all of it.
    void speak()
    {
        Child player({tool("paplay"), "-d", "vsink", speech_file.string()});
        ASSERT_EQ(player.wait(patience), std::optional<int>(0)) << "paplay failed";
    }

    // Alt+Space starts a run, the words go into the microphone, Alt+Space again ends it.
    void record_speech()
    {
        keyboard.press(XK_space, {XK_Alt_L});
        expect_status("recording");
        ASSERT_FALSE(HasFailure());
        speak();
        keyboard.press(XK_space, {XK_Alt_L});
        expect_status("transcribing");
    }

    // The changes of the field's text and of the clipboard that its client reported from now until it
    // reports a press of Escape, which it sees only while no one grabs the key.
    std::vector<std::string> changes_until_escape()
    {
        keyboard.press(XK_Escape);
        std::vector<std::string> lines;
        while (auto line = target->read_line(patience)) {
            if (line->rfind("key:Escape:", 0) == 0) return lines;
            if (line->rfind("text:", 0) == 0 || line->rfind("clipboard", 0) == 0) lines.push_back(*line);
        }
        ADD_FAILURE() << "the field never saw Escape: the key is still grabbed";
        return lines;
    }

    struct Stored {
        std::vector<db::Take> takes;
        std::vector<std::pair<std::int64_t, std::int64_t>> usage;  // words, duration_ms
        std::set<std::string> recordings;
    };

    Stored stored() const
    {
        Stored out;
        db::PoolOptions options;
        options.path = data_dir / db::database_file_name;
        auto pool = db::Pool::open(options);
        EXPECT_TRUE(pool.ok());
        if (!pool.ok()) return out;
        auto takes = (*pool)->fetch_all("SELECT * FROM takes ORDER BY created_at");
        EXPECT_TRUE(takes.ok());
        for (const auto& row : takes.ok() ? *takes : std::vector<db::Row> {}) {
            auto take = db::read_take_row(row);
            EXPECT_TRUE(take.ok());
            if (take.ok()) out.takes.push_back(*take);
        }
        auto usage = (*pool)->fetch_all("SELECT words, duration_ms FROM usage ORDER BY created_at");
        EXPECT_TRUE(usage.ok());
        for (const auto& row : usage.ok() ? *usage : std::vector<db::Row> {})
            out.usage.emplace_back(*row.integer("words"), *row.integer("duration_ms"));
        if (fs::exists(recordings_dir))
            for (const auto& entry : fs::directory_iterator(recordings_dir)) out.recordings.insert(entry.path().filename());
        return out;
    }

    TempDir scratch;
    FakeService server;
    Keyboard keyboard;
    fs::path data_dir, recordings_dir, speech_file;
    double speech_s {0};
    std::unique_ptr<Child> app, target;
};

TEST_F(SpokenDictation, is_pasted_into_the_focused_field_stored_and_counted_and_a_cancelled_run_leaves_nothing)
{
    ASSERT_TRUE(keyboard.ready());
    start_desktop();
    ASSERT_FALSE(HasFatalFailure());

    record_speech();
    ASSERT_FALSE(HasFatalFailure());
    expect_status("done");

    ASSERT_EQ(server.request_count(), 1u);
    auto request = server.requests().front();
    EXPECT_EQ(request.path, "/audio/transcriptions");
    const auto* file = request.part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file_name, "speech.wav");
    EXPECT_EQ(file->content_type, "audio/wav");
    EXPECT_EQ(upload_problem(file->content, speech_s), std::nullopt) << "the speech server refused the upload";
    ASSERT_NE(request.part("model"), nullptr);
    EXPECT_EQ(request.part("model")->content, "local");
    EXPECT_EQ(request.part("polish"), nullptr) << "only the built-in service is asked to polish";
    ASSERT_FALSE(HasFailure()) << "the run did not end in a paste";

    // The field's client reports every change of its text and of the clipboard: the answer went into the
    // field, and after it the clipboard holds its earlier text again.
    auto text = target->wait_for_line("text:", patience);
    ASSERT_TRUE(text) << "nothing was pasted into the field";
    EXPECT_EQ(*text, std::string("text:") + answer_text);
    EXPECT_TRUE(target->wait_for_line(std::string("clipboard:") + earlier_clipboard, patience))
        << "the clipboard's earlier text did not come back";

    auto after_dictation = stored();
    ASSERT_EQ(after_dictation.takes.size(), 1u);
    const auto& take = after_dictation.takes.front();
    EXPECT_EQ(take.status, "ok");
    EXPECT_EQ(take.transcript, answer_text);
    EXPECT_EQ(take.output, answer_text);
    EXPECT_EQ(take.word_count, answer_words);
    EXPECT_EQ(take.transcription_model, "local");
    ASSERT_EQ(take.audio_file, std::optional<std::string>(take.id + ".wav"));
    EXPECT_EQ(after_dictation.recordings, std::set<std::string> {*take.audio_file});
    auto kept = read_file(recordings_dir / *take.audio_file);
    EXPECT_TRUE(kept == file->content) << "the kept recording differs from the upload";
    auto kept_wav = read_wav(kept);
    ASSERT_TRUE(std::holds_alternative<Wav>(kept_wav));
    EXPECT_EQ(take.duration_ms, std::int64_t(std::get<Wav>(kept_wav).samples.size() / 16));
    EXPECT_GE(take.latency_ms + 250, take.duration_ms) << "the latency runs from the start of the recording";
    ASSERT_EQ(after_dictation.usage.size(), 1u);
    EXPECT_EQ(after_dictation.usage.front(), std::make_pair(answer_words, take.duration_ms));

    expect_status("idle");
    // The run gave Escape back to the desktop when it ended.
    for (const auto& line : changes_until_escape()) ADD_FAILURE() << "unexpected after the paste: " << line;

    // A second run, with the words spoken again, is cancelled with Escape.
    keyboard.press(XK_space, {XK_Alt_L});
    expect_status("recording");
    ASSERT_FALSE(HasFailure());
    speak();
    keyboard.press(XK_Escape);
    expect_status("idle");
    // Escape is the desktop's again, and nothing reached the field or the clipboard before it did.
    for (const auto& line : changes_until_escape()) ADD_FAILURE() << "the cancelled run reached the field: " << line;

    auto after_cancel = stored();
    EXPECT_EQ(server.request_count(), 1u) << "the cancelled run was transcribed";
    EXPECT_EQ(after_cancel.takes, after_dictation.takes);
    EXPECT_EQ(after_cancel.usage, after_dictation.usage);
    EXPECT_EQ(after_cancel.recordings, after_dictation.recordings);
}

// --- the overlay on the desktop ------------------------------------------------------------------

// A window of one colour under the place of the overlay (bottom centre, 96 px above the screen's edge),
// and the screen's pixels read back from the X server.
class Backdrop {
public:
    static constexpr unsigned long colour = 0xff00ff;  // magenta: neither the pill's colours nor black
    // The overlay's 320 × 76 window on the 1280 × 1024 screen.
    static constexpr int overlay_x = (1280 - 320) / 2, overlay_y = 1024 - 76 - 96;

    Backdrop() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 600, 1280, 424, 0, 0, colour);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~Backdrop()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    Backdrop(const Backdrop&) = delete;
    Backdrop& operator=(const Backdrop&) = delete;

    bool ready() const { return m_display != nullptr; }

    // The colour of the screen at a point of the overlay's window (0xRRGGBB).
    unsigned long at(int x, int y)
    {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), overlay_x + x, overlay_y + y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return ~0ul;
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel;
    }

    // Waits until the screen shows what `shown` looks for (each look reads the screen); false if it
    // never does.
    template <typename Look>
    bool shows(Look shown)
    {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (!shown())
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    }

    // Waits until the pill is drawn over the backdrop at its centre.
    bool pill_shown()
    {
        return shows([&] { return at(160, 38) != colour; });
    }

private:
    Display* m_display;
    Window m_window {0};
};

// Points of the overlay's window outside the pill (which is inset 12 px, with rounded ends): the
// corners, beside the rounded ends, and the gap above and below the pill's middle.
constexpr std::pair<int, int> outside_the_pill[] = {{1, 1}, {318, 1}, {1, 74}, {318, 74}, {6, 38}, {313, 38},
                                                     {14, 14}, {305, 61}, {160, 4}};

TEST_F(SpokenDictation, the_overlay_shows_only_its_pill_on_a_desktop_without_a_compositor)
{
    ASSERT_TRUE(keyboard.ready());
    start_desktop();
    ASSERT_FALSE(HasFatalFailure());
    Backdrop backdrop;
    ASSERT_TRUE(backdrop.ready());

    keyboard.press(XK_space, {XK_Alt_L});
    expect_status("recording");
    ASSERT_TRUE(backdrop.pill_shown()) << "the pill never appeared";
    for (auto [x, y] : outside_the_pill)
        EXPECT_EQ(backdrop.at(x, y), Backdrop::colour) << "the window underneath is hidden at (" << x << ", " << y << ")";
    keyboard.press(XK_Escape);
    expect_status("idle");
}

// A compositing manager that starts after the program: the overlay is drawn whole again, its
// transparent parts blended by the compositor, so the pill's soft shadow shows below it.
TEST_F(SpokenDictation, the_overlay_is_drawn_whole_once_a_compositor_runs)
{
    ASSERT_TRUE(keyboard.ready());
    start_desktop();
    ASSERT_FALSE(HasFatalFailure());
    Backdrop backdrop;
    ASSERT_TRUE(backdrop.ready());
    Child compositor({"/usr/bin/xcompmgr"});
    ASSERT_TRUE(await_log({"the screen is composited"})) << "the program never noticed the compositor";

    keyboard.press(XK_space, {XK_Alt_L});
    expect_status("recording");
    ASSERT_TRUE(backdrop.pill_shown()) << "the pill never appeared";
    // The compositor paints the newly shown window some frames late on a busy machine: the checks
    // below are of the picture it settles on.
    auto tinted = [](unsigned long pixel) { return (pixel >> 16) >= 0xc0 && (pixel & 0xff) >= 0xc0; };
    (void)backdrop.shows([&] {
        for (auto [x, y] : outside_the_pill)
            if (!tinted(backdrop.at(x, y))) return false;
        return backdrop.at(160, 66) != Backdrop::colour;
    });
    // The pill's shadow may tint the backdrop near the pill; nothing there is black.
    for (auto [x, y] : outside_the_pill) {
        auto pixel = backdrop.at(x, y);
        EXPECT_TRUE(tinted(pixel)) << "at (" << x << ", " << y << "): " << std::hex << pixel;
    }
    EXPECT_NE(backdrop.at(160, 66), Backdrop::colour) << "no shadow under the pill: the window is still cut to it";
    keyboard.press(XK_Escape);
    expect_status("idle");
    compositor.signal(SIGTERM);
}

// The provider's answer held back until the test lets it go (or two minutes pass).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open {false};

    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::minutes(2), [this] { return open; });
    }
    void set(bool value)
    {
        std::lock_guard lock(mutex);
        open = value;
        changed.notify_all();
    }
};

// The program is ended while the provider is still answering: by SIGTERM (a logout, the tray's Quit)
// and by SIGKILL (a crash). The next start finds the recording and makes it a failed take that can be
// transcribed again.
TEST_F(SpokenDictation, a_quit_or_crash_while_the_provider_answers_leaves_the_recording_as_a_take)
{
    ASSERT_TRUE(keyboard.ready());
    auto gate = std::make_shared<Gate>();
    server.on("POST", "/audio/transcriptions", [gate](const RecordedRequest&) {
        gate->wait();
        return FakeReply::json(200, nlohmann::json {{"text", answer_text}}.dump());
    });
    start_desktop();
    ASSERT_FALSE(HasFatalFailure());

    std::size_t runs = 0;
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
        gate->set(false);
        record_speech();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(server.wait_for_requests(++runs, patience)) << "the upload never reached the provider";

        app->signal(sig);
        ASSERT_TRUE(app->wait(patience).has_value()) << "the program did not end";
        gate->set(true);
        EXPECT_EQ(stored().takes.size(), runs - 1) << "the take was stored although the provider never answered";

        start_program({"recovered 1 recording(s) of interrupted dictations"});
        ASSERT_FALSE(HasFatalFailure());
        auto after = stored();
        ASSERT_EQ(after.takes.size(), runs);
        for (const auto& take : after.takes) {
            EXPECT_EQ(take.status, "error");
            ASSERT_TRUE(take.audio_file.has_value());
            EXPECT_TRUE(after.recordings.contains(*take.audio_file));
            auto wav = read_wav(read_file(recordings_dir / *take.audio_file));
            ASSERT_TRUE(std::holds_alternative<Wav>(wav));
            EXPECT_GE(std::get<Wav>(wav).seconds(), speech_s) << "the kept recording lacks the speech";
        }
    }
}


// The main window's first show comes while a dictation runs: the program was launched and the user
// dictates at once, the provider's answer held back until the window has shown. The text still goes to
// the field the user dictates into, whether that field's window had the keyboard when the program was
// launched or the user went there while it started.
class FirstShowDuringDictation : public SpokenDictation {
protected:
    enum class FieldFocused { BeforeTheLaunch, AfterTheLaunch };

    void dictate_while_the_window_first_shows(FieldFocused when)
    {
        ASSERT_TRUE(keyboard.ready());
        auto gate = std::make_shared<Gate>();
        server.on("POST", "/audio/transcriptions", [gate](const RecordedRequest&) {
            gate->wait();
            return FakeReply::json(200, nlohmann::json {{"text", answer_text}}.dump());
        });
        auto start_field = [this] {
            target = std::make_unique<Child>(std::vector<std::string> {QV_PASTE_TARGET});
            ASSERT_TRUE(target->wait_for_line("ready", patience)) << "the text field did not get the focus";
        };
        if (when == FieldFocused::BeforeTheLaunch) start_field();
        ASSERT_FALSE(HasFatalFailure());
        app = std::make_unique<Child>(std::vector<std::string> {QV_APP_BINARY});
        if (when == FieldFocused::AfterTheLaunch) {
            ASSERT_TRUE(app->wait_for_line(" starting", patience)) << "the program did not start";
            start_field();
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_TRUE(app->wait_for_line("the dictation shortcut is Alt+Space", patience)) << "the shortcut was not registered";
        auto shown = [this] {
            return std::any_of(app->lines().begin(), app->lines().end(),
                               [](const std::string& line) { return line.find("the main window shows its page") != std::string::npos; });
        };
        if (shown()) GTEST_SKIP() << "the main window showed before the dictation could start";
        keyboard.press(XK_space, {XK_Alt_L});
        expect_status("recording");
        ASSERT_FALSE(HasFailure());
        if (shown()) GTEST_SKIP() << "the main window showed before the dictation started";
        speak();
        keyboard.press(XK_space, {XK_Alt_L});
        expect_status("transcribing");
        ASSERT_FALSE(HasFailure());
        // The provider answers once the main window has shown.
        while (!shown() && app->read_line(patience)) {
        }
        ASSERT_TRUE(shown()) << "the main window never showed";
        gate->set(true);
        expect_status("done");
        auto text = target->wait_for_line("text:", patience);
        ASSERT_TRUE(text) << "nothing was pasted into the field";
        EXPECT_EQ(*text, std::string("text:") + answer_text);
    }
};

TEST_F(FirstShowDuringDictation, leaves_the_text_to_the_field_focused_before_the_launch)
{
    dictate_while_the_window_first_shows(FieldFocused::BeforeTheLaunch);
}

TEST_F(FirstShowDuringDictation, leaves_the_text_to_the_field_the_user_went_to_after_the_launch)
{
    dictate_while_the_window_first_shows(FieldFocused::AfterTheLaunch);
}

}  // namespace
}  // namespace qv::test
