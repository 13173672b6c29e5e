// An open failure: a chain of context messages, outermost first, shown
// joined with ": ". Closed sets of failures are enums with their own texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vn_update {

class Error {
 public:
  explicit Error(std::string cause) { chain_.push_back(std::move(cause)); }

  // Adds what the caller knows around the failure it received.
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  [[nodiscard]] std::string text() const {
    std::string out;
    for (const auto& part : chain_) {
      if (!out.empty()) out += ": ";
      out += part;
    }
    return out;
  }

  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

}  // namespace vn_update
