// Why getting the website's manifest, fetching an object or a whole update
// failed: a closed set of cases, each shown with one fixed text, since the
// text goes into the log and on into the messages the person sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "update/http/http_error.h"
#include "update/manifest.h"

namespace vn_update {

struct UpdateError {
  // The web request failed: the HttpError's own text.
  struct Http {
    HttpError error;
  };
  // "another update is running", with its holder when the lock names one.
  struct Busy {
    std::string text;
  };
  // "cancelled"
  struct Cancelled {};
  // "the website does not have {path} yet", {path} a file's manifest path.
  struct NotOnWebsite {
    std::string path;
  };
  // "{path} came twice and was not right either time: {reason}"
  struct CameTwice {
    std::string path;
    std::string reason;
  };
  // "the website's manifest is format {format}: a newer launcher reads it".
  // The version and launcher entry let the flow still replace the launcher.
  struct NewerFormat {
    std::uint64_t format = 0;
    std::string version;
    std::optional<LauncherEntry> launcher;
  };
  // "the website's manifest: {error}"
  struct BadManifest {
    ManifestError error;
  };
  // "the website's manifest is not signed by the maker's key: {reason}";
  // only a launcher built with the maker's key asks.
  struct NotSigned {
    std::string reason;
  };
  // A file-system failure, its text as given.
  struct Local {
    std::string text;
  };
  // "not enough room on {volume}: {need} bytes needed, {free} bytes free":
  // nothing was downloaded. `need` holds the margin the run keeps free.
  struct NoRoom {
    std::string volume;
    std::uint64_t need = 0;
    std::uint64_t free = 0;
  };
  // "{path} is in use: {error}": a file to be replaced is held open (by
  // the running game, as a rule); nothing was downloaded.
  struct InUse {
    std::string path;
    std::string error;
  };

  std::variant<Http, Busy, Cancelled, NotOnWebsite, CameTwice, NewerFormat, BadManifest, NotSigned, Local,
               NoRoom, InUse>
      reason;

  template <class Case>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<Case>(reason);
  }
  template <class Case>
  [[nodiscard]] const Case* get() const {
    return std::get_if<Case>(&reason);
  }
  [[nodiscard]] std::string text() const;
};

}  // namespace vn_update
