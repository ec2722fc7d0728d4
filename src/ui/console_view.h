#pragma once
// The status view without a window: one line per load on stdout, and on a terminal a live count
// of connections. Never draws the count when stdout is not a terminal: a pipe gets lines alone.

#include <cstdio>

#include "ui/status_view.h"

namespace tallowmere {

/// Prints the load-time labels after every load; keeps the connection count on one line when
/// stdout is a terminal.
class ConsoleView final : public StatusView {
 public:
  /// Prints to `out`; `liveCount` false draws no count even on a terminal (other lines go there).
  explicit ConsoleView(std::FILE* out = stdout, bool liveCount = true);
  void Update(const StatusLabels& labels, bool afterLoad) override;

  /// The line printed after a load.
  static std::string LoadLine(const StatusLabels& labels);

 private:
  std::FILE* out_;
  bool terminal_;
  bool countShown_ = false;
  std::string lastCount_;
};

}  // namespace tallowmere
