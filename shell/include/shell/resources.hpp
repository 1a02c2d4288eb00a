#pragma once
// The native objects a page holds by number (images, menus, tray icons, ...). Each page has a
// table of its own: a handle belongs to the page that obtained it, another page's number
// finds nothing, and every handle is released when the page navigates away or its window
// closes, or one by one through plugin:resources|close. A native object goes when the last
// holder lets go: a menu shown in a tray icon outlives its handle; a tray icon goes with it.
//
// Thread rules: the main thread only (the calls that use a table run there), except a Ref: work
// that finishes on another thread (a download) hands its result back to the table through one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/post.hpp"

namespace shell {

// What a page may hold. kind() names it in error texts ("image", "menu", "tray icon").
class Resource {
 public:
  virtual ~Resource() = default;
  virtual std::string_view kind() const = 0;
};

// "an image", "a menu": a kind with its article.
std::string a_kind(std::string_view kind);

// Handle numbers are unique for the life of the process, so a number an earlier page held
// never names a later page's object.
using Rid = std::uint64_t;

class Resources {
 public:
  // A table reached from other threads through ref() posts with `post`; without one, work
  // handed to a Ref is dropped.
  explicit Resources(PostToMain post = {});
  ~Resources();
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  // Hands the page a new handle.
  Rid add(std::shared_ptr<Resource> resource);
  // The page's handle of this object, an existing one when it holds one already.
  Rid hold(const std::shared_ptr<Resource>& resource);
  // "resource {rid} does not exist in this page" when the page holds no such handle; "resource
  // {rid} is a {kind}, not a {wanted}" (articles to fit) when it names another kind of object.
  template <class T>
  Result<std::shared_ptr<T>> get(Rid rid, std::string_view wanted) const {
    auto any = find(rid);
    if (!any) return std::unexpected(any.error());
    if (auto typed = std::dynamic_pointer_cast<T>(*any)) return typed;
    return std::unexpected("resource " + std::to_string(rid) + " is " + a_kind((*any)->kind()) + ", not " +
                           a_kind(wanted));
  }
  // Every handle to an object of type T, oldest first.
  template <class T>
  std::vector<std::pair<Rid, std::shared_ptr<T>>> all() const {
    std::vector<std::pair<Rid, std::shared_ptr<T>>> out;
    for (const auto& [rid, r] : entries_)
      if (auto typed = std::dynamic_pointer_cast<T>(r)) out.emplace_back(rid, std::move(typed));
    return out;
  }
  // Releases one handle; the error of find() when there is none.
  Result<void> close(Rid rid);
  // Releases every handle, newest first (a tray icon goes before the menu it shows). The page
  // they belonged to is gone: Refs taken before reach nothing from now on.
  void clear();

  // The table as work on another thread sees it, for the page that holds it now.
  class Ref {
   public:
    // Any thread: runs fn on the main thread with the table, if the table still serves the
    // page it served when the Ref was taken; once that page has navigated away or its window
    // has closed, fn is dropped unrun (and what it holds is released).
    void post(std::move_only_function<void(Resources&)> fn) const;

   private:
    friend class Resources;
    Ref(std::weak_ptr<Resources*> page, PostToMain post) : page_(std::move(page)), post_(std::move(post)) {}
    std::weak_ptr<Resources*> page_;
    PostToMain post_;
  };
  Ref ref() const { return Ref(page_, post_); }

 private:
  Result<std::shared_ptr<Resource>> find(Rid rid) const;
  std::vector<std::pair<Rid, std::shared_ptr<Resource>>> entries_;  // oldest first
  PostToMain post_;
  std::shared_ptr<Resources*> page_;  // renewed by clear(): a Ref holds it weakly
};

}  // namespace shell
