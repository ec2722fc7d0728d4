#pragma once
// Where the status labels are shown: the window, or the console when there is no display. A view
// only shows what it is given; it never reaches into the server.

#include "server/status_labels.h"

namespace tallowmere {

/// A view of the server's status labels.
class StatusView {
 public:
  virtual ~StatusView() = default;
  /// The labels have changed; `afterLoad` tells a load (or reload) from a tick of the sweep.
  virtual void Update(const StatusLabels& labels, bool afterLoad) = 0;
};

}  // namespace tallowmere
