// Planning the changed files of a format-2 build by their chunks: the
// chunk lists of the files that an installed version has under the same
// path are fetched and read, the installed copies cut, and each such file
// is built from chunks when what it lacks costs less than its whole object.
#pragma once

#include <expected>

#include "update/fetch/fetch_context.h"
#include "update/fetch/update_error.h"
#include "update/stage.h"

namespace vn_update {

// Files without an installed copy (a first install, a new file) stay whole:
// their objects are fewer requests than their chunks. A chunk list's
// object that does not unpack right is fetched again once, then the run
// ends with CameTwice; a list that unpacks right but breaks the list's
// rules is the website's fault and only logged: that file is fetched
// whole. Cancel gives Cancelled.
[[nodiscard]] std::expected<void, UpdateError> plan_from_chunks(FetchContext& context, UpdatePlan& plan);

}  // namespace vn_update
