// The shell's built-in plug-ins as the local page meets them in the assembled application: a
// table per group through the real grant table and a real webview under the window manager,
// the event round trip page -> native code -> page, and the application's "second-instance"
// event when the app is launched again; and under Wayland (a headless Weston), the positions
// that Wayland keeps from applications as a clear error while the rest still answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Each call the page makes is reported as an object with one key, "ok" for its result or "err" for
// its message. The tests compare the whole object, so a call that fails where a result is expected
// shows its error text in the failure.
Json ok(Json v) { return Json{{"ok", std::move(v)}}; }
Json err(std::string text) { return Json{{"err", std::move(text)}}; }

// SetUp runs before every test, so each one launches its own host with a fresh home and gets its
// own report. The page prints that report as one JSON line, with a group per plug-in: window,
// webview, path, event and app. A fatal failure in SetUp keeps the test body from running, so the
// bodies can rely on the report having been parsed.
class Builtins : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the home decides the standard directories; one user directory is set.
    fs::create_directories(home / ".config");
    // Must be on disk before the host starts; the temporary stream closes it at the end of this
    // statement. The path test relies on both halves of it: $HOME/Stuff/dl is the expected
    // download directory, and the absent music entry gives the expected error.
    std::ofstream(home / ".config/user-dirs.dirs") << "# written by the test\nXDG_DOWNLOAD_DIR=\"$HOME/Stuff/dl\"\n";
    // Empty XDG variables count as unset, so the defaults under HOME apply whatever the
    // environment of the test run holds.
    env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""},
           {"XDG_STATE_HOME", ""}, {"GTK_THEME", ""}};
    first.emplace(std::vector<std::string>{HOST_EXE, "1.0.0", "builtins.html"}, env);
    const auto line = first->read_line(90s);
    ASSERT_TRUE(line) << "the page said nothing";
    said = Json::parse(*line);
  }

  // Declared first because the home path is taken from it. Members are destroyed in reverse order,
  // so the process object goes before its directory does.
  testing_support::TempDir temp{"halvorine-builtins"};
  fs::path home = temp.path();
  std::map<std::string, std::string> env;
  // Optional because the launch has to wait until SetUp has written the files and filled the
  // environment.
  std::optional<testing_support::Process> first;
  Json said;
};

TEST_F(Builtins, WindowQueriesAnswerInPhysicalPixelsWithTheScaleBeside) {
  const auto& w = said["window"];
  EXPECT_EQ(w["title"], ok("Halvorine"));
  EXPECT_EQ(w["titleOfMain"], ok("Halvorine"));
  EXPECT_EQ(w["titleOfNone"], err("no window labelled \"nope\""));
  EXPECT_EQ(w["scale_factor"], ok(1.0));
  EXPECT_EQ(w["theme"], ok("light"));
  EXPECT_EQ(w["get_all_windows"], ok(Json::array({"main"})));
  // Objects of ordered_json compare their keys in order too, so width, height, scaleFactor must be
  // listed as the page reports them.
  EXPECT_EQ(w["inner_size"], ok(Json{{"width", 1200}, {"height", 800}, {"scaleFactor", 1.0}}));
  EXPECT_EQ(w["activity_name"], err("activity_name is unsupported on this platform"));
  EXPECT_EQ(w["scene_identifier"], err("scene_identifier is unsupported on this platform"));
  // A point on no monitor is a valid question with the answer null, even when its coordinates
  // exceed the integer range. Only an argument of the wrong type, such as the string "10", is an
  // error.
  EXPECT_EQ(w["monitorFarAway"], ok(nullptr));
  EXPECT_EQ(w["monitorBeyondIntegers"], ok(nullptr));
  EXPECT_EQ(w["monitorBadPoint"],
            err("invalid args `x` for command `monitor_from_point`: invalid type: string \"10\", expected a number"));

  // The window manager's frame is outside the content: the outer box holds the inner one.
  const auto& inner = w["inner_size"]["ok"];
  const auto& outer = w["outer_size"]["ok"];
  const auto& in_at = w["inner_position"]["ok"];
  const auto& out_at = w["outer_position"]["ok"];
  ASSERT_TRUE(outer.is_object() && in_at.is_object() && out_at.is_object()) << w.dump();
  // The width may be equal, since a window manager can draw a frame without side borders. The
  // height must be strictly larger because of the title bar, and the same reasoning separates x
  // from y in the positions below.
  EXPECT_GE(outer["width"], inner["width"]);
  EXPECT_GT(outer["height"], inner["height"]) << "no title bar above the content";
  EXPECT_LE(out_at["x"], in_at["x"]);
  EXPECT_LT(out_at["y"], in_at["y"]);
  EXPECT_EQ(out_at["scaleFactor"], 1.0);

  // One monitor, the Xvfb screen, whichever way it is asked for.
  const auto& monitors = w["available_monitors"]["ok"];
  // Fatal, because the lines below index the first monitor.
  ASSERT_EQ(monitors.size(), 1u) << w.dump();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(monitors[0]["size"], (Json{{"width", 1600}, {"height", 1000}}));
  EXPECT_EQ(monitors[0]["position"], (Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitors[0]["scaleFactor"], 1.0);
  EXPECT_TRUE(monitors[0]["workArea"]["size"].is_object());
  EXPECT_EQ(w["primary_monitor"], ok(monitors[0]));
  EXPECT_EQ(w["current_monitor"], ok(monitors[0]));
  EXPECT_EQ(w["monitorAtOrigin"], ok(monitors[0]));

  const auto& cursor = w["cursor_position"]["ok"];
  // Where the pointer rests is not under the test's control, so only the type is checked: whole
  // physical pixels, not fractions.
  EXPECT_TRUE(cursor["x"].is_number_integer() && cursor["y"].is_number_integer()) << w["cursor_position"];

  const std::map<std::string, bool> flags{
      {"is_always_on_top", false}, {"is_closable", true},  {"is_decorated", true},  {"is_enabled", true},
      {"is_fullscreen", false},    {"is_maximizable", true}, {"is_maximized", false}, {"is_minimizable", true},
      {"is_minimized", false},     {"is_resizable", true},  {"is_visible", true}};
  for (const auto& [name, value] : flags) EXPECT_EQ(w[name], ok(value)) << name;
  // Whether the window has the focus at that moment is left open; only a boolean answer is
  // required.
  EXPECT_TRUE(w["is_focused"]["ok"].is_boolean());

  EXPECT_EQ(w["toggleOn"], ok(nullptr));
  // The page reports these two readings as bare booleans, without the "ok" wrapper.
  EXPECT_EQ(w["maximizedAfterToggle"], true);
  EXPECT_EQ(w["maximizedAfterSecondToggle"], false);
}

TEST_F(Builtins, WebviewFillsItsWindowAndKeepsTheInspectorShutInARelease) {
  const auto& v = said["webview"];
  // The nested braces make an array of one object: [{"label":"main","windowLabel":"main"}].
  EXPECT_EQ(v["all"], ok(Json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
  EXPECT_EQ(v["position"], ok(Json{{"x", 0}, {"y", 0}, {"scaleFactor", 1.0}}));
  // Both sides are complete answers with their "ok" key, so width, height and scale must all
  // agree.
  EXPECT_EQ(v["size"], v["windowInnerSize"]);
  EXPECT_EQ(v["sizeOfNone"], err("no window labelled \"nope\""));
  EXPECT_EQ(v["devtools"], err("the developer tools are disabled in this build"));
}

TEST_F(Builtins, PathFunctionsAndStandardDirectories) {
  const auto& p = said["path"];
  const auto h = home.string();
  // Keys name the probes in the page's report; the lookup is on a const object, which adds no
  // missing keys, so a new row here needs a matching probe in the page.
  const std::map<std::string, Json> expected{
      {"normalize", ok("/a/b/d/")},
      {"normalizeRelative", ok("../../b")},
      {"normalizeEmpty", ok(".")},
      {"join", ok("a/c.txt")},
      {"joinNothing", ok(".")},
      {"resolve", ok("/srv/www/static/img")},
      {"dirname", ok("/srv/www")},
      {"dirnameOfRoot", ok("/")},
      {"dirnameOfName", ok(".")},
      {"basename", ok("index.html")},
      {"basenameWithExt", ok("index")},
      {"extname", ok(".gz")},
      {"extnameOfDotfile", ok("")},
      {"isAbsolute", ok(true)},
      {"isRelative", ok(false)},
      {"joinNotAList", err("invalid args `paths` for command `join`: invalid type: string \"a/b\", expected a "
                           "sequence of strings")},
      {"normalizeNoPath", err("invalid args `path` for command `normalize`: command normalize missing required key path")},
      {"home", ok(h)},
      {"appData", ok(h + "/.local/share/com.halvorine.desktop")},
      {"appConfigFile", ok(h + "/.config/com.halvorine.desktop/settings.json")},
      {"appLog", ok(h + "/.local/state/com.halvorine.desktop/logs")},
      {"download", ok(h + "/Stuff/dl")},
      {"audio", err("the directory XDG_MUSIC_DIR is not set")},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(p[key], value) << key;
  ASSERT_TRUE(p["unknown"].contains("err"));
  // Only the start of the list is fixed, so further directories can be added after "home" without
  // touching this test.
  EXPECT_TRUE(p["unknown"]["err"].get<std::string>().starts_with("unknown directory \"nowhere\"; known: home, "));
}

TEST_F(Builtins, EventsGoFromThePageToNativeCodeAndBack) {
  const auto& e = said["event"];
  ASSERT_TRUE(e["listen"]["ok"].is_number_unsigned()) << e.dump();
  EXPECT_EQ(e["ping"], ok(nullptr));
  // Exactly one event is expected, carrying the id that listen returned, so the expectation is
  // built from that answer. The "é" shows that text outside ASCII survives the trip both ways.
  EXPECT_EQ(e["roundTrip"],
            Json::array({{{"event", "pong"}, {"id", e["listen"]["ok"]}, {"payload", {{"n", 1}, {"s", "é"}}}}}));
  // Sent to another window's pages: not heard; to this window and to all: heard; after
  // unlisten: not heard, and a second unlisten is harmless.
  EXPECT_EQ(e["direct"], Json::array({2, nullptr}));
  EXPECT_EQ(e["unlisten"], ok(nullptr));
  EXPECT_EQ(e["unlistenAgain"], ok(nullptr));
  EXPECT_EQ(e["badName"],
            err("invalid event name \"two words\": use letters, digits, '-', '/', ':' and '_', at least one character"));
  EXPECT_EQ(e["noHandler"], err("invalid args `handler` for command `listen`: command listen missing required key handler"));
  EXPECT_EQ(e["noTarget"], err("emit_to needs the label of a window"));
}

TEST_F(Builtins, AppInformationAndTheSecondInstanceEvent) {
  const auto& a = said["app"];
  EXPECT_EQ(a["name"], ok("Halvorine"));
  EXPECT_EQ(a["identifier"], ok("com.halvorine.desktop"));
  EXPECT_EQ(a["bundleType"], ok(nullptr));  // run from the build tree
  EXPECT_EQ(a["multipleWindows"], ok(true));
  // Only the type is checked, so a new shell version does not break the test.
  EXPECT_TRUE(a["shellVersion"]["ok"].is_string());
  EXPECT_EQ(a["unknownEvent"], err("unknown application event \"nope\"; known: second-instance"));
  EXPECT_EQ(a["remove"], ok(nullptr));

  // The second launch must wait for this line; started earlier, its event could arrive before the
  // page has its listeners in place.
  const auto listening = first->read_line(30s);
  ASSERT_TRUE(listening) << "the page did not start listening";
  EXPECT_EQ(*listening, R"({"listening":true})");
  // Uses the same environment, and so the same home, as the first instance. It should hand over to
  // that one and exit with 0 instead of opening its own window.
  testing_support::Process second({HOST_EXE, "1.0.0"}, env);
  EXPECT_EQ(second.wait(30s).status, 0);
  // The first host ends by itself once its page has reported the event. The output compared below
  // holds only what the two read_line calls have not already taken.
  const auto r = first->wait(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  // Heard once, by the listener still registered; the removed one heard nothing.
  EXPECT_EQ(r.out, "{\"secondInstance\":\"second-instance\",\"heardRemoved\":0}\n");
}

// Positions are Wayland's secret: asking for one is an error that says so, not a made-up 0,0.
// (Whether the compositor then maximises is its own affair: a loaded machine's Weston
// sometimes takes longer than the page waits, so only the answer to the toggle is checked.)
TEST(BuiltinsUnderWayland, PositionsAreAClearErrorAndTheRestAnswers) {
  // Does not use the fixture, which starts the host without a compositor of its own. The order of
  // the locals matters: the host is destroyed first, then Weston, and the directory with their
  // socket last.
  testing_support::TempDir temp{"halvorine-wayland"};
  const auto runtime = temp.path() / "run";
  fs::create_directories(runtime);
  // A Wayland runtime directory should be accessible to its owner only, whatever the umask left on
  // it.
  fs::permissions(runtime, fs::perms::owner_all);
  // The empty DISPLAY and the fixed GDK backend keep the host from falling back to X11, where
  // positions would be available. WAYLAND_DISPLAY must match the socket name given to Weston
  // below.
  const std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", runtime.string()},
                                               {"HOME", temp.path().string()},
                                               {"XDG_DATA_HOME", ""},
                                               {"XDG_CONFIG_HOME", ""},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", "halvorine-test"},
                                               {"GDK_BACKEND", "wayland"}};
  testing_support::Process weston({WESTON_EXE, "--backend=headless-backend.so", "--socket=halvorine-test",
                                   "--width=1600", "--height=1000", "--idle-time=0"},
                                  env);
  // Weston creates the socket when it is ready for clients. This polls for up to 100 x 100 ms,
  // about 10 seconds, and the assertion then tells a missing compositor from a failing host.
  for (int i = 0; i < 100 && !fs::exists(runtime / "halvorine-test"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(runtime / "halvorine-test")) << "weston did not start";

  testing_support::Process host({HOST_EXE, "1.0.0", "builtins.html"}, env);
  const auto line = host.read_line(90s);
  ASSERT_TRUE(line) << "the page said nothing";
  // Copies the group with auto rather than binding a reference, because the parsed document is a
  // temporary that ends with this statement.
  const auto w = Json::parse(*line)["window"];
  const std::string unknown = " is not available on this display server: Wayland does not tell applications where things are";
  EXPECT_EQ(w["inner_position"], err("a window's position" + unknown));
  EXPECT_EQ(w["outer_position"], err("a window's position" + unknown));
  EXPECT_EQ(w["cursor_position"], err("the cursor position" + unknown));
  EXPECT_EQ(w["inner_size"], ok(Json{{"width", 1200}, {"height", 800}, {"scaleFactor", 1.0}}));
  EXPECT_EQ(w["title"], ok("Halvorine"));
  EXPECT_EQ(w["is_visible"], ok(true));
  ASSERT_EQ(w["available_monitors"]["ok"].size(), 1u) << w.dump();
  // The size given to Weston on its command line, so the monitor reported is the headless output.
  EXPECT_EQ(w["available_monitors"]["ok"][0]["size"], (Json{{"width", 1600}, {"height", 1000}}));
  EXPECT_EQ(w["current_monitor"], ok(w["available_monitors"]["ok"][0]));
  EXPECT_EQ(w["toggleOn"], ok(nullptr));
}

}  // namespace
