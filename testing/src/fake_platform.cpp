#include "testing/fake_platform.hpp"

#include <algorithm>

#include "core/page_origin.hpp"
#include "core/plugins/builtin.hpp"
#include "core/runtime.hpp"

namespace testing_support {

namespace {

// The engine's reply handle: the text goes to the window's list.
class ListReply final : public shell::platform::Reply {
 public:
  explicit ListReply(std::vector<std::string>& replies) : replies_(replies) {}
  void send(const std::string& text) override { replies_.push_back(text); }

 private:
  std::vector<std::string>& replies_;
};

template <class T>
void forget(std::vector<T*>& list, T* item) {
  std::erase(list, item);
}

// Every handler a platform is handed runs from the loop, never inside the call that caused it.
void later(FakeNative* native, std::function<void()> fn) {
  if (native) native->poster()(std::move(fn));
  else fn();
}

}  // namespace

// --- FakeWindow ---

FakeWindow::FakeWindow(shell::WindowSettings settings, shell::platform::WindowEvents events, std::uint64_t webview_id,
                       FakeNative* native)
    : settings_(std::move(settings)), events_(std::move(events)), webview_id_(webview_id), native_(native) {
  if (native_) native_->windows_.push_back(this);
}

FakeWindow::~FakeWindow() {
  if (native_) forget(native_->windows_, this);
}

void FakeWindow::commit(const std::string& url) {
  committed_origin_ = shell::origin_of(url).value_or("null");
  if (events_.committed) events_.committed(url);
}

void FakeWindow::call(const std::string& request, const std::string& document, std::optional<std::string> origin) {
  raw(origin.value_or(committed_origin_) + "\n" + document + "\n" + request);
}

void FakeWindow::raw(std::string_view text) {
  if (events_.call) events_.call(text, std::make_unique<ListReply>(replies));
}

void FakeWindow::invoke(const std::string& command, const shell::Json& args, const std::string& document) {
  call(shell::Json{{"cmd", command}, {"args", args}}.dump(), document);
}

shell::NavigationVerdict FakeWindow::navigate(shell::NavigationKind kind, const std::string& url, bool user_gesture,
                                              bool redirect) {
  if (!events_.navigate) return shell::NavigationVerdict::load;
  return events_.navigate({kind, url, redirect, user_gesture});
}

void FakeWindow::drop(std::vector<std::string> links) {
  if (events_.dropped) events_.dropped(std::move(links));
}

bool FakeWindow::ask_permission(shell::grants::MediaRequest kind) {
  return events_.permission && events_.permission(kind);
}

bool FakeWindow::may_load_assets() { return events_.may_load_assets && events_.may_load_assets(); }

void FakeWindow::close() {
  if (native_) forget(native_->windows_, this);
  native_ = nullptr;
  if (events_.closed) events_.closed();  // may hand this window to its owner's closed list
}

void FakeWindow::clear_browsing_data(std::function<void(shell::Result<void>)> done) {
  ++clears;
  held_clears_.push_back(std::move(done));
  // A real store finishes later, from the loop; a held one when the test says.
  if (!hold_clears) later(native_, [this] { finish_clear(); });
}

bool FakeWindow::finish_clear() {
  if (held_clears_.empty()) return false;
  auto done = std::move(held_clears_.front());
  held_clears_.erase(held_clears_.begin());
  done({});
  return true;
}

shell::Result<void> FakeWindow::set_menu(std::optional<shell::Menu> menu, shell::MenuHandler chosen) {
  menu_bar = std::move(menu);
  bar_chosen = std::move(chosen);
  return {};
}

shell::Result<void> FakeWindow::popup_menu(shell::Menu menu, std::optional<shell::MenuPoint>, shell::MenuHandler) {
  const auto* first = menu.empty() ? nullptr : std::get_if<shell::MenuItem>(&menu.front());
  popups.push_back(first ? first->id : "");
  return {};
}

// --- FakeTray ---

FakeTray::FakeTray(shell::TrayIconSpec spec, FakeNative* native) : spec_(std::move(spec)), native_(native) {
  native_->trays_.push_back(this);
}

FakeTray::~FakeTray() { forget(native_->trays_, this); }

void FakeTray::choose(const std::string& item_id) {
  later(native_, [handler = spec_.on_menu, item_id] {
    if (handler) handler(item_id);
  });
}

shell::Result<void> FakeTray::set_image(shell::RgbaImage image) {
  if (!image.well_formed()) return std::unexpected(std::string("malformed tray image"));
  spec_.image = std::move(image);
  return {};
}
shell::Result<void> FakeTray::set_template(bool template_image) {
  spec_.template_image = template_image;
  return {};
}
shell::Result<void> FakeTray::set_icon_name(std::string icon_name) {
  spec_.icon_name = std::move(icon_name);
  return {};
}
shell::Result<void> FakeTray::set_tooltip(std::string tooltip) {
  spec_.tooltip = std::move(tooltip);
  return {};
}
shell::Result<void> FakeTray::set_item_text(std::string_view item_id, std::string text) {
  for (auto& entry : spec_.menu)
    if (auto* item = std::get_if<shell::MenuItem>(&entry); item && item->id == item_id) {
      item->text = std::move(text);
      return {};
    }
  return std::unexpected("tray menu has no item \"" + std::string(item_id) + "\"");
}
shell::Result<void> FakeTray::set_menu(shell::Menu menu) {
  spec_.menu = std::move(menu);
  return {};
}
shell::Result<void> FakeTray::set_title(std::string title) {
  spec_.title = std::move(title);
  return {};
}
shell::Result<void> FakeTray::set_visible(bool) { return {}; }
shell::Result<void> FakeTray::set_menu_on_left_click(bool on_left_click) {
  spec_.menu_on_left_click = on_left_click;
  return {};
}
shell::Result<void> FakeTray::notify_unseen(std::string summary, std::string body) {
  notifications.push_back(summary + ": " + body);
  return {};
}

// --- FakeNative ---

FakeNative::FakeNative() = default;

FakeNative::~FakeNative() {
  // Windows and icons the runtime still holds outlive this object in no test; if one did, it
  // must not reach back.
  for (auto* w : windows_) w->native_ = nullptr;
}

void FakeNative::when_idle(std::function<void()> step) { steps_.push_back(std::move(step)); }

void FakeNative::second_launch() {
  if (bring_forward_) bring_forward_();
}

FakeWindow* FakeNative::window(std::string_view label) const {
  auto it = std::ranges::find_if(windows_, [&](const FakeWindow* w) { return w->settings().label == label; });
  return it == windows_.end() ? nullptr : *it;
}

FakeTray* FakeNative::tray(std::string_view id) const {
  auto it = std::ranges::find_if(trays_, [&](const FakeTray* t) { return t->id() == id; });
  return it == trays_.end() ? nullptr : *it;
}

shell::Result<std::filesystem::path> FakeNative::data_dir(std::string_view identifier) const {
  if (!data_directory) return std::unexpected(std::string("no data directory on this fake"));
  return *data_directory / identifier;
}

std::string FakeNative::relaunch(const shell::platform::Launch& how) {
  relaunched.push_back(how.installation.executable.string());
  return "the fake platform starts no programs";
}

shell::Result<bool> FakeNative::claim_instance(const std::string&, const std::optional<std::filesystem::path>&,
                                               std::function<void()> bring_forward) {
  if (another_instance_runs) return false;
  bring_forward_ = std::move(bring_forward);
  return true;
}

shell::Result<void> FakeNative::start(const shell::Context&, const shell::platform::DataStore&,
                                      shell::platform::AssetServer assets) {
  started = true;
  assets_ = std::move(assets);
  return {};
}

std::unique_ptr<shell::platform::Window> FakeNative::create_window(const shell::WindowSettings& settings,
                                                                   const shell::Context&,
                                                                   shell::platform::WindowEvents events) {
  return std::make_unique<FakeWindow>(settings, std::move(events), next_webview_id_++, this);
}

void FakeNative::run_loop() {
  quit_ = false;
  while (!quit_) {
    if (loop_->run_pending() > 0) continue;
    if (!steps_.empty()) {
      auto step = std::move(steps_.front());
      steps_.erase(steps_.begin());
      step();
      continue;
    }
    // Nothing to do here: only another thread can post more.
    if (!loop_->wait_for_post(idle_limit)) {
      timed_out_ = true;
      return;
    }
  }
}

shell::Result<std::unique_ptr<shell::TrayIcon>> FakeNative::create_tray_icon(shell::TrayIconSpec spec) {
  if (!spec.image.well_formed()) return std::unexpected(std::string("malformed tray image"));
  if (tray(spec.id)) return std::unexpected("a tray icon \"" + spec.id + "\" is shown already");
  return std::make_unique<FakeTray>(std::move(spec), this);
}

namespace {
const shell::Monitor kMonitor{"FAKE-1", {0, 0}, {1920, 1080}, {0, 32}, {1920, 1048}, 1};
}

std::vector<shell::Monitor> FakeNative::monitors() const { return {kMonitor}; }
std::optional<shell::Monitor> FakeNative::primary_monitor() const { return kMonitor; }
std::optional<shell::Monitor> FakeNative::monitor_at(shell::PhysicalPosition p) const {
  if (p.x < 0 || p.y < 0 || p.x >= kMonitor.size.width || p.y >= kMonitor.size.height) return std::nullopt;
  return kMonitor;
}
shell::Result<shell::PhysicalPosition> FakeNative::cursor_position() const {
  return std::unexpected(std::string("the fake platform has no pointer"));
}
shell::Result<std::filesystem::path> FakeNative::standard_dir(shell::StandardDir dir) const {
  return std::filesystem::path("/fake/dirs") / std::to_string(int(dir));
}
shell::Result<shell::RgbaImage> FakeNative::decode_image(std::span<const std::uint8_t>) const {
  return std::unexpected(std::string("the fake platform decodes no images"));
}
shell::Result<shell::RgbaImage> FakeNative::read_image(const std::filesystem::path&) const {
  return std::unexpected(std::string("the fake platform reads no images"));
}

// --- FakeApp ---

FakeApp::FakeApp(shell::Context context, shell::CommandTable commands, shell::SetupFn setup,
                 std::vector<shell::Plugin> plugins, shell::StateMap states) {
  auto native = std::make_unique<FakeNative>();
  native_ = native.get();
  auto all = shell::builtin_plugins();
  all.push_back(shell::process_plugin());
  for (auto& p : plugins) all.push_back(std::move(p));
  runtime_ = std::make_unique<shell::Runtime>(std::move(context), std::move(native), std::move(all), std::move(commands),
                                              std::make_shared<const shell::StateMap>(std::move(states)),
                                              std::move(setup));
}

FakeApp::~FakeApp() = default;

shell::Result<int> FakeApp::run() { return runtime_->run(); }

shell::Context fake_context(shell::grants::Table grants) {
  shell::Context context;
  context.name = "Fake";
  context.identifier = "test.fake";
  context.version = "1.2.3";
  context.windows.push_back(shell::WindowSettings{.label = "main", .title = "Fake"});
  context.grants = grants;
  return context;
}

}  // namespace testing_support
