#pragma once
// Root's own directory beside the bundle, made and used through the descriptor of the
// bundle's directory: mode 0700 in a directory only root may write, so nobody else can read,
// change or swap what root puts there. Named as install.hpp's leftovers are, so an install
// cut short is cleared by the next one.

#include <cstddef>
#include <string>

#include "shell/ipc.hpp"
#include "linux/updater/unique_fd.hpp"

namespace shell::updater {

class RootStaging {
 public:
  // A fresh directory in parent_fd, which must outlive it.
  static Result<RootStaging> create(int parent_fd, const std::string& bundle_name);
  RootStaging(RootStaging&& other) noexcept;
  RootStaging& operator=(RootStaging&&) = delete;
  RootStaging(const RootStaging&) = delete;
  RootStaging& operator=(const RootStaging&) = delete;
  // Removes the directory with everything in it.
  ~RootStaging();

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

 private:
  RootStaging(int parent_fd, std::string name, UniqueFd fd);
  int parent_fd_;
  std::string name_;
  UniqueFd fd_;
};

// Removes what an interrupted install left in parent_fd beside the bundle; returns how many.
std::size_t clean_leftovers_at(int parent_fd, const std::string& bundle_name);

}  // namespace shell::updater
