/*
 * Keeps a page's native objects alive in a table and hands out numbers for them. Work posted to
 * the main thread reaches the table through a weak pointer to `page_`, which `clear` replaces, so
 * closures queued for an earlier page do nothing when they run.
 */
#include "shell/resources.hpp"

#include <algorithm>
#include <atomic>

#include "guard.hpp"

namespace shell {

namespace {
// Shared by all tables, so a number from one page finds nothing in another's. Relaxed order is
// enough, as only uniqueness matters.
std::atomic<Rid> next_rid{1};

std::string no_such(Rid rid) { return "resource " + std::to_string(rid) + " does not exist in this page"; }
}  // namespace

std::string a_kind(std::string_view kind) {
  // "event" gives "an event", "menu" gives "a menu"; only lower-case vowels count.
  const bool vowel = !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(kind);
}

Resources::Resources(PostToMain post) : post_(std::move(post)), page_(std::make_shared<Resources*>(this)) {}

Resources::~Resources() {
  clear();
  page_.reset();
}

void Resources::Ref::post(std::move_only_function<void(Resources&)> fn) const {
  if (!post_) return;
  // The poster takes copyable closures; the work is held once, and dropped where it is found
  // stale.
  auto work = std::make_shared<std::move_only_function<void(Resources&)>>(std::move(fn));
  post_([page = page_, work] {
    run_guarded("a closure posted to the main thread", [&] {
      if (auto table = page.lock()) (*work)(**table);
    });
  });
}

Rid Resources::add(std::shared_ptr<Resource> resource) {
  const Rid rid = next_rid.fetch_add(1, std::memory_order_relaxed);
  entries_.emplace_back(rid, std::move(resource));
  return rid;
}

// Holding the same object twice gives its first number again, not a second entry.
Rid Resources::hold(const std::shared_ptr<Resource>& resource) {
  auto it = std::ranges::find(entries_, resource, &decltype(entries_)::value_type::second);
  return it != entries_.end() ? it->first : add(resource);
}

Result<std::shared_ptr<Resource>> Resources::find(Rid rid) const {
  auto it = std::ranges::find(entries_, rid, &decltype(entries_)::value_type::first);
  if (it == entries_.end()) return std::unexpected(no_such(rid));
  return it->second;
}

Result<void> Resources::close(Rid rid) {
  auto it = std::ranges::find(entries_, rid, &decltype(entries_)::value_type::first);
  if (it == entries_.end()) return std::unexpected(no_such(rid));
  // Out of the table before it goes: a destructor that reaches back into the table finds
  // it consistent.
  auto gone = std::move(it->second);
  entries_.erase(it);
  return {};
}

void Resources::clear() {
  // Replaced before any entry goes, so work already posted is stale from here on.
  page_ = std::make_shared<Resources*>(this);
  // Newest first, one at a time: each object is destroyed after its entry has left, and the loop
  // looks at the table afresh in case a destructor changed it.
  while (!entries_.empty()) {
    auto gone = std::move(entries_.back().second);
    entries_.pop_back();
  }
}

}  // namespace shell
