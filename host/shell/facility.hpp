#pragma once
// A shell facility (child-process, link-opener, dialog, file): an object the
// application builder initialises in registration order. During init it may
// register its /__ipc/ operations, add a script to every host page and serve
// a custom scheme (the asset protocol).
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/app_handle.hpp"
#include "host/shell/app_context.hpp"
#include "host/shell/http.hpp"
#include "host/shell/ipc.hpp"

namespace storyreel::shell {

// Serves every request of one custom scheme; runs on the worker pool.
using SchemeHandler = std::function<asio::awaitable<Response>(Request request)>;

class ShellSetup {
 public:
  virtual ~ShellSetup() = default;
  virtual IpcRegistry& ipc() = 0;
  virtual AppHandle& app() = 0;
  virtual const AppContext& context() = 0;
  // Injected at document start into the host's own pages, after the bridge
  // script, in the order added.
  virtual void add_page_script(std::string script) = 0;
  // Takes over a scheme the shell registered ("asset"); one owner each.
  virtual void serve_scheme(std::string scheme, SchemeHandler handler) = 0;
};

class Facility {
 public:
  virtual ~Facility() = default;
  // Short name used under /__ipc/facility/<name>/ ("process", "opener", "dialog", "file").
  virtual std::string_view name() const = 0;
  // Called once, in registration order, while the application is built and
  // before the event loop runs. A failure stops start-up with its text.
  virtual Result<void> init(ShellSetup&) { return {}; }
};

class FacilityRegistry {
 public:
  void add(std::unique_ptr<Facility> facility) { items_.push_back(std::move(facility)); }
  const std::vector<std::unique_ptr<Facility>>& items() const { return items_; }
  template <class T>
  T* find() const {
    for (auto& f : items_)
      if (auto* t = dynamic_cast<T*>(f.get())) return t;
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<Facility>> items_;
};

}  // namespace storyreel::shell
