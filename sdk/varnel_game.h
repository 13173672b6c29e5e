/* varnel_game.h: the game's side of what Varnel.exe relies on, for C (C99)
 * and C++, on Windows and POSIX, with nothing but the system's headers.
 *
 * The launcher starts the game with these variables set:
 *   VARNEL_ROOT      the install folder
 *   VARNEL_LAUNCHER  the launcher's copy in it, Varnel.exe
 *   VARNEL_BASE      the website's base address the launcher used, ending
 *                    with "/": the game finds {base}game/manifest.json there
 *   VARNEL_WATCH     only on the first start of a new version: a file the game
 *                    creates once it is up
 * Without them the game was not started by the launcher (a developer's run):
 * every call then says so with VARNEL_NOT_SET and does nothing.
 *
 *   varnel_say_started     create the watch file once the game is up
 *   varnel_game_log_path   where the game writes its log
 *   varnel_website_base    where the game looks for a newer version
 *   varnel_ask_update      start the launcher to update to a version the
 *                          game has seen offered; the game then ends
 *
 * Every call reports how it went as a varnel_status, and where a person
 * should read why, as a UTF-8 text in the caller's buffer (always ended by
 * a zero, cut at a character's boundary when the buffer is short; NULL or
 * size 0 for no text). No call ends the process, keeps state between calls
 * or touches anything but what it names. Paths are in the system's own form
 * (varnel_path_char: wchar_t on Windows, char elsewhere); other texts are
 * UTF-8.
 *
 * On POSIX the compiler's default dialect (gnu99, gnu11, gnu17, any C++)
 * needs nothing. A strict ISO C dialect (-std=c99, -std=c11) hides POSIX:
 * there define _POSIX_C_SOURCE as 200809L before the first #include, e.g.
 * with -D_POSIX_C_SOURCE=200809L; without it the header stops the build
 * with an #error that says so. On Windows, Windows 10 or later.
 */
#ifndef VARNEL_GAME_H
#define VARNEL_GAME_H

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#ifdef _WIN32
#include <windows.h>
typedef wchar_t varnel_path_char;
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
typedef char varnel_path_char;
/* A strict ISO dialect without the define declares neither posix_spawn's
   helpers nor O_CLOEXEC: say so at once rather than in a dozen errors. */
#if defined(__STRICT_ANSI__) && !defined(__cplusplus) && !defined(_POSIX_C_SOURCE) && \
    !defined(_XOPEN_SOURCE) && !defined(__APPLE__)
#error "varnel_game.h: in a strict ISO C dialect, define _POSIX_C_SOURCE 200809L before the first #include"
#endif
#ifdef __cplusplus
extern "C" {
#endif
extern char **environ;
#ifdef __cplusplus
}
#endif
#endif

typedef enum varnel_status {
  VARNEL_OK = 0,
  /* The variable the call needs is unset or empty: the launcher did not
     start the game, or (VARNEL_WATCH) does not watch this start. Nothing
     was done; for varnel_say_started this is no failure. */
  VARNEL_NOT_SET = 1,
  /* A text given to the call is missing, empty or (Windows) not UTF-8. */
  VARNEL_BAD_ARGUMENT = 2,
  /* The caller's buffer cannot hold the whole path. */
  VARNEL_TOO_SMALL = 3,
  /* The system refused; the message has its text and code. */
  VARNEL_SYSTEM_ERROR = 4
} varnel_status;

/* One fixed text per status. */
static inline const char *varnel_status_text(varnel_status status) {
  switch (status) {
    case VARNEL_OK: return "done";
    case VARNEL_NOT_SET: return "the launcher's variable is not set";
    case VARNEL_BAD_ARGUMENT: return "a text is missing, empty or not UTF-8";
    case VARNEL_TOO_SMALL: return "the buffer is too small";
    case VARNEL_SYSTEM_ERROR: return "the system refused";
  }
  return "unknown status";
}

/* ---- Details: names with varnel_detail_ are not meant to be called. ---- */

/* A message being built in the caller's buffer. */
typedef struct varnel_detail_text {
  char *out;
  size_t size;
  size_t used;
} varnel_detail_text;

static inline varnel_detail_text varnel_detail_text_in(char *out, size_t size) {
  varnel_detail_text text;
  text.out = size > 0 ? out : NULL;
  text.size = out != NULL ? size : 0;
  text.used = 0;
  if (text.out != NULL) text.out[0] = '\0';
  return text;
}

static inline void varnel_detail_add(varnel_detail_text *text, const char *utf8) {
  size_t n = strlen(utf8);
  size_t room;
  if (text->out == NULL || text->used + 1 >= text->size) return;
  room = text->size - text->used - 1;
  if (n > room) {
    n = room;
    /* Never half a character: back off over continuation bytes. */
    while (n > 0 && (((unsigned char)utf8[n]) & 0xC0) == 0x80) --n;
    text->size = text->used + n + 1; /* full: nothing after a cut */
  }
  memcpy(text->out + text->used, utf8, n);
  text->used += n;
  text->out[text->used] = '\0';
}

/* Windows: how the C run-time's parser reads `arg` back as one argument.
   Writes it to `out` when that is not NULL; returns its length either way
   (no final zero is written). Quotes only where the parser would split or
   strip: blanks, double quotes, an empty argument; backslashes count only
   before a double quote. Needs no system, so it is built everywhere. */
static inline size_t varnel_detail_quote(const wchar_t *arg, wchar_t *out) {
  size_t n = 0;
  size_t i;
  int plain = arg[0] != L'\0';
  for (i = 0; arg[i] != L'\0'; ++i) {
    if (wcschr(L" \t\n\v\"", arg[i]) != NULL) plain = 0;
  }
  if (plain) {
    if (out != NULL) memcpy(out, arg, i * sizeof(wchar_t));
    return i;
  }
  if (out != NULL) out[n] = L'"';
  ++n;
  for (i = 0;; ++i) {
    size_t backslashes = 0;
    size_t k;
    size_t doubled;
    while (arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    /* Before the closing quote or a quote of the text, each backslash is
       doubled; elsewhere it stands for itself. */
    doubled = arg[i] == L'\0' ? backslashes * 2
              : arg[i] == L'"' ? backslashes * 2 + 1
                               : backslashes;
    for (k = 0; k < doubled; ++k) {
      if (out != NULL) out[n] = L'\\';
      ++n;
    }
    if (arg[i] == L'\0') break;
    if (out != NULL) out[n] = arg[i];
    ++n;
  }
  if (out != NULL) out[n] = L'"';
  ++n;
  return n;
}

#ifdef _WIN32

static inline void varnel_detail_add_wide(varnel_detail_text *text, const wchar_t *wide) {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
  char *utf8 = needed > 0 ? (char *)malloc((size_t)needed) : NULL;
  if (utf8 == NULL) return;
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, needed, NULL, NULL) > 0) {
    varnel_detail_add(text, utf8);
  }
  free(utf8);
}

/* "{system's text} (os error {code})". */
static inline void varnel_detail_add_error(varnel_detail_text *text, DWORD code) {
  wchar_t said[512];
  char number[32];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code,
                           0, said, sizeof said / sizeof said[0], NULL);
  while (n > 0 && (said[n - 1] == L'\r' || said[n - 1] == L'\n' || said[n - 1] == L' ')) --n;
  said[n] = L'\0';
  if (n > 0) {
    varnel_detail_add_wide(text, said);
    varnel_detail_add(text, " ");
  }
  snprintf(number, sizeof number, "(os error %lu)", (unsigned long)code);
  varnel_detail_add(text, number);
}

/* The variable's value in a buffer of its own (free it), or VARNEL_NOT_SET
   when it is unset or empty. */
static inline varnel_status varnel_detail_env(const wchar_t *name, wchar_t **value) {
  DWORD size = GetEnvironmentVariableW(name, NULL, 0);
  DWORD got;
  *value = NULL;
  if (size <= 1) return VARNEL_NOT_SET; /* unset, or only the final zero */
  *value = (wchar_t *)malloc(size * sizeof(wchar_t));
  if (*value == NULL) return VARNEL_SYSTEM_ERROR;
  got = GetEnvironmentVariableW(name, *value, size);
  if (got == 0 || got >= size) {
    /* Changed meanwhile by another thread: take it as unset. */
    free(*value);
    *value = NULL;
    return VARNEL_NOT_SET;
  }
  return VARNEL_OK;
}

/* UTF-8 to a UTF-16 text of its own (free it); NULL when it is not UTF-8 or
   memory runs out. */
static inline wchar_t *varnel_detail_wide(const char *utf8) {
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
  wchar_t *wide = needed > 0 ? (wchar_t *)malloc((size_t)needed * sizeof(wchar_t)) : NULL;
  if (wide != NULL &&
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, needed) <= 0) {
    free(wide);
    wide = NULL;
  }
  return wide;
}

/* An inheritable copy of one of the game's standard handles, or of the null
   device when the game has none. */
static inline HANDLE varnel_detail_std_handle(DWORD which) {
  SECURITY_ATTRIBUTES inheritable;
  HANDLE own = which == STD_INPUT_HANDLE ? NULL : GetStdHandle(which);
  HANDLE copy = NULL;
  if (own != NULL && own != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                      DUPLICATE_SAME_ACCESS)) {
    return copy;
  }
  inheritable.nLength = sizeof inheritable;
  inheritable.lpSecurityDescriptor = NULL;
  inheritable.bInheritHandle = TRUE;
  return CreateFileW(L"NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, NULL);
}

#else

/* "{system's text} (os error {code})". */
static inline void varnel_detail_add_error(varnel_detail_text *text, int code) {
  char said[256];
  char number[32];
  const char *shown = said;
  said[0] = '\0';
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  shown = strerror_r(code, said, sizeof said); /* GNU: the text, maybe elsewhere */
#else
  if (strerror_r(code, said, sizeof said) != 0) said[0] = '\0';
#endif
  if (shown != NULL && shown[0] != '\0') {
    varnel_detail_add(text, shown);
    varnel_detail_add(text, " ");
  }
  snprintf(number, sizeof number, "(os error %d)", code);
  varnel_detail_add(text, number);
}

/* The variable's value, or NULL when it is unset or empty. */
static inline const char *varnel_detail_env(const char *name) {
  const char *value = getenv(name);
  return value != NULL && value[0] != '\0' ? value : NULL;
}

/* A close action for `fd` when it is open and would reach a started program
   (no close-on-exec). */
static inline int varnel_detail_close_one(posix_spawn_file_actions_t *actions, int fd) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return 0;
  return posix_spawn_file_actions_addclose(actions, fd);
}

/* Close actions for every descriptor above the standard three that would
   reach a started program. Linux lists them in /proc/self/fd; elsewhere
   each number up to the limit (at most 65536) is asked. Only the calls of
   POSIX: no feature macro of the C library is needed. A descriptor that
   another thread opens meanwhile may still go along. */
static inline int varnel_detail_close_others(posix_spawn_file_actions_t *actions) {
  DIR *listing = opendir("/proc/self/fd");
  int rc = 0;
  if (listing != NULL) {
    const int own = dirfd(listing);
    const struct dirent *entry;
    while (rc == 0 && (entry = readdir(listing)) != NULL) {
      char *end = NULL;
      const long fd = strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own ||
          (long)(int)fd != fd) {
        continue;
      }
      rc = varnel_detail_close_one(actions, (int)fd);
    }
    closedir(listing);
  } else {
    long last = sysconf(_SC_OPEN_MAX);
    long fd;
    if (last < 0 || last > 65536) last = 65536;
    for (fd = STDERR_FILENO + 1; rc == 0 && fd < last; ++fd) {
      rc = varnel_detail_close_one(actions, (int)fd);
    }
  }
  return rc;
}

#endif

/* ---- The calls ---- */

/* Says that the game is up: creates the file named by VARNEL_WATCH (empty;
   an existing one is kept, so calling again is fine). Call it once the game
   runs as it should, e.g. when its first frame is shown.
   VARNEL_OK: the file exists. VARNEL_NOT_SET: the variable is not set (no
   watched start; nothing to do, no failure). VARNEL_SYSTEM_ERROR: the file
   could not be created; the message says why. */
static inline varnel_status varnel_say_started(char *message, size_t message_size) {
  varnel_detail_text text = varnel_detail_text_in(message, message_size);
#ifdef _WIN32
  wchar_t *watch = NULL;
  HANDLE file;
  const varnel_status found = varnel_detail_env(L"VARNEL_WATCH", &watch);
  if (found != VARNEL_OK) {
    varnel_detail_add(&text, found == VARNEL_NOT_SET ? "VARNEL_WATCH is not set: this start is not watched"
                                                     : "out of memory");
    return found;
  }
  file = CreateFileW(watch, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    varnel_detail_add_wide(&text, watch);
    varnel_detail_add(&text, " could not be created: ");
    varnel_detail_add_error(&text, code);
    free(watch);
    return VARNEL_SYSTEM_ERROR;
  }
  CloseHandle(file);
  free(watch);
  return VARNEL_OK;
#else
  const char *watch = varnel_detail_env("VARNEL_WATCH");
  int fd;
  if (watch == NULL) {
    varnel_detail_add(&text, "VARNEL_WATCH is not set: this start is not watched");
    return VARNEL_NOT_SET;
  }
  fd = open(watch, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int code = errno;
    varnel_detail_add(&text, watch);
    varnel_detail_add(&text, " could not be created: ");
    varnel_detail_add_error(&text, code);
    return VARNEL_SYSTEM_ERROR;
  }
  close(fd);
  return VARNEL_OK;
#endif
}

/* Writes the path of the game's log, Varnel.log in the logs folder under
   VARNEL_ROOT, into `path` (`path_size` characters, the final zero
   included). The launcher points players and support to this file and
   copies it when a new version does not start; the game writes it anew
   each run. The launcher makes the logs folder before it starts the game.
   VARNEL_OK: the path is there. VARNEL_NOT_SET: VARNEL_ROOT is not set.
   VARNEL_TOO_SMALL: the path does not fit. Both failures leave an empty
   text in `path` (when it has room for one). */
static inline varnel_status varnel_game_log_path(varnel_path_char *path, size_t path_size) {
#ifdef _WIN32
  static const wchar_t tail[] = L"\\logs\\Varnel.log";
  wchar_t *root = NULL;
  const varnel_status found = varnel_detail_env(L"VARNEL_ROOT", &root);
  const wchar_t *given = root;
#else
  static const char tail[] = "/logs/Varnel.log";
  const char *root = varnel_detail_env("VARNEL_ROOT");
  const varnel_status found = root != NULL ? VARNEL_OK : VARNEL_NOT_SET;
  const char *given = root;
#endif
  varnel_status status = found;
  if (path != NULL && path_size > 0) path[0] = 0;
  if (status == VARNEL_OK) {
    size_t root_length = 0;
    const size_t tail_length = sizeof tail / sizeof tail[0] - 1;
    size_t skip;
    while (given[root_length] != 0) ++root_length;
    /* A root of a drive or of the file system ends with its separator. */
#ifdef _WIN32
    skip = given[root_length - 1] == L'\\' || given[root_length - 1] == L'/' ? 1 : 0;
#else
    skip = given[root_length - 1] == '/' ? 1 : 0;
#endif
    if (path == NULL || root_length + tail_length - skip + 1 > path_size) {
      status = VARNEL_TOO_SMALL;
    } else {
      memcpy(path, given, root_length * sizeof(varnel_path_char));
      memcpy(path + root_length, tail + skip, (tail_length - skip + 1) * sizeof(varnel_path_char));
    }
  }
#ifdef _WIN32
  free(root);
#endif
  return status;
}

/* Writes the website's base address, VARNEL_BASE, into `base` (UTF-8,
   `base_size` bytes, the final zero included): the address the launcher
   installed and updates from, ending with "/". The website's newest
   version is in {base}game/manifest.json ("version": "1.0.15"); a game
   that finds one newer than its own offers the update and, when the player
   takes it, calls varnel_ask_update with that version. The game reads the
   manifest with its own HTTP client; the launcher does the update.
   VARNEL_OK: the address is there. VARNEL_NOT_SET: VARNEL_BASE is not set.
   VARNEL_TOO_SMALL: it does not fit. Both failures leave an empty text in
   `base` (when it has room for one). */
static inline varnel_status varnel_website_base(char *base, size_t base_size) {
  varnel_status status = VARNEL_OK;
#ifdef _WIN32
  wchar_t *wide = NULL;
  char *given = NULL;
  int needed = 0;
  status = varnel_detail_env(L"VARNEL_BASE", &wide);
  if (status == VARNEL_OK) {
    needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    given = needed > 0 ? (char *)malloc((size_t)needed) : NULL;
    if (given == NULL || WideCharToMultiByte(CP_UTF8, 0, wide, -1, given, needed, NULL, NULL) <= 0) {
      status = VARNEL_SYSTEM_ERROR;
    }
  }
#else
  const char *given = varnel_detail_env("VARNEL_BASE");
  if (given == NULL) status = VARNEL_NOT_SET;
#endif
  if (base != NULL && base_size > 0) base[0] = '\0';
  if (status == VARNEL_OK) {
    const size_t length = strlen(given);
    if (base == NULL || length + 1 > base_size) {
      status = VARNEL_TOO_SMALL;
    } else {
      memcpy(base, given, length + 1);
    }
  }
#ifdef _WIN32
  free(given);
  free(wide);
#endif
  return status;
}

/* Starts the launcher to update the game: VARNEL_LAUNCHER with --update,
   --after-pid and this process's id, --expect and `version` (the version the
   game saw offered, UTF-8), then each of the `more_count` texts of
   `more_args` (UTF-8; NULL when none; for tests and tools, e.g. --quiet).
   Returns once the launcher has started, without waiting for it: the game
   should end soon after, as the launcher waits for this process to end
   before it replaces the game's files. The launcher gets the game's
   standard output and error, the null device as input, the game's
   environment and no other handle or descriptor of the game. On Windows its
   working folder is its own folder, so that it never holds the game's
   version folder (which the update may remove); on POSIX it is the game's.
   VARNEL_OK: the launcher runs. VARNEL_NOT_SET: VARNEL_LAUNCHER is not set.
   VARNEL_BAD_ARGUMENT: no version, an empty one, a NULL text among
   `more_args` or (Windows) a text that is not UTF-8. VARNEL_SYSTEM_ERROR: it
   could not be started; the message says why. */
static inline varnel_status varnel_ask_update_args(const char *version, const char *const *more_args,
                                                   size_t more_count, char *message,
                                                   size_t message_size) {
  varnel_detail_text text = varnel_detail_text_in(message, message_size);
  size_t i;
  if (version == NULL || version[0] == '\0') {
    varnel_detail_add(&text, "no version given");
    return VARNEL_BAD_ARGUMENT;
  }
  for (i = 0; i < more_count; ++i) {
    if (more_args[i] == NULL) {
      varnel_detail_add(&text, "an argument is missing (NULL)");
      return VARNEL_BAD_ARGUMENT;
    }
  }
  {
#ifdef _WIN32
    enum { fixed = 5 };
    const size_t count = fixed + more_count;
    char pid[24];
    wchar_t *launcher = NULL;
    wchar_t **args = NULL;
    wchar_t *line = NULL;
    wchar_t *folder = NULL;
    HANDLE handles[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    static const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    unsigned char *list_storage = NULL;
    LPPROC_THREAD_ATTRIBUTE_LIST list = NULL;
    SIZE_T list_size = 0;
    DWORD code = 0;
    varnel_status status = varnel_detail_env(L"VARNEL_LAUNCHER", &launcher);
    if (status != VARNEL_OK) {
      varnel_detail_add(&text, status == VARNEL_NOT_SET
                                   ? "VARNEL_LAUNCHER is not set: the launcher did not start the game"
                                   : "out of memory");
      return status;
    }
    snprintf(pid, sizeof pid, "%lu", (unsigned long)GetCurrentProcessId());
    args = (wchar_t **)calloc(count, sizeof(wchar_t *));
    if (args == NULL) {
      status = VARNEL_SYSTEM_ERROR;
      varnel_detail_add(&text, "out of memory");
    }
    for (i = 0; status == VARNEL_OK && i < count; ++i) {
      const char *utf8 = i == 0   ? "--update"
                         : i == 1 ? "--after-pid"
                         : i == 2 ? pid
                         : i == 3 ? "--expect"
                         : i == 4 ? version
                                  : more_args[i - fixed];
      args[i] = varnel_detail_wide(utf8);
      if (args[i] == NULL) {
        status = VARNEL_BAD_ARGUMENT;
        varnel_detail_add(&text, i == 4 ? "the version is not UTF-8" : "an argument is not UTF-8");
      }
    }
    if (status == VARNEL_OK) {
      /* "{launcher}" and each argument after a blank, as the run-time reads
         it back. A path holds no double quote. */
      size_t length = wcslen(launcher) + 2;
      size_t at = 0;
      for (i = 0; i < count; ++i) length += 1 + varnel_detail_quote(args[i], NULL);
      line = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
      folder = (wchar_t *)malloc((wcslen(launcher) + 1) * sizeof(wchar_t));
      if (line == NULL || folder == NULL) {
        status = VARNEL_SYSTEM_ERROR;
        varnel_detail_add(&text, "out of memory");
      } else {
        wchar_t *cut;
        line[at++] = L'"';
        memcpy(line + at, launcher, wcslen(launcher) * sizeof(wchar_t));
        at += wcslen(launcher);
        line[at++] = L'"';
        for (i = 0; i < count; ++i) {
          line[at++] = L' ';
          at += varnel_detail_quote(args[i], line + at);
        }
        line[at] = L'\0';
        wcscpy(folder, launcher);
        cut = wcsrchr(folder, L'\\');
        if (cut == NULL || (wcsrchr(folder, L'/') != NULL && wcsrchr(folder, L'/') > cut)) {
          cut = wcsrchr(folder, L'/');
        }
        if (cut == NULL) {
          free(folder);
          folder = NULL; /* a bare name: the game's own folder */
        } else {
          /* "C:\Varnel.exe" lies in "C:\", not in "C:". */
          cut[cut == folder + 2 && folder[1] == L':' ? 1 : 0] = L'\0';
        }
      }
    }
    for (i = 0; status == VARNEL_OK && i < 3; ++i) {
      handles[i] = varnel_detail_std_handle(which[i]);
      if (handles[i] == INVALID_HANDLE_VALUE) {
        code = GetLastError();
        status = VARNEL_SYSTEM_ERROR;
      }
    }
    if (status == VARNEL_OK) {
      /* Only these three handles reach the launcher. */
      InitializeProcThreadAttributeList(NULL, 1, 0, &list_size);
      list_storage = (unsigned char *)malloc(list_size);
      if (list_storage == NULL) {
        code = ERROR_NOT_ENOUGH_MEMORY;
        status = VARNEL_SYSTEM_ERROR;
      } else if (!InitializeProcThreadAttributeList((LPPROC_THREAD_ATTRIBUTE_LIST)list_storage, 1,
                                                    0, &list_size)) {
        code = GetLastError();
        status = VARNEL_SYSTEM_ERROR;
      } else {
        list = (LPPROC_THREAD_ATTRIBUTE_LIST)list_storage;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                       sizeof handles, NULL, NULL)) {
          code = GetLastError();
          status = VARNEL_SYSTEM_ERROR;
        }
      }
    }
    if (status == VARNEL_OK) {
      STARTUPINFOEXW info;
      PROCESS_INFORMATION created;
      memset(&info, 0, sizeof info);
      memset(&created, 0, sizeof created);
      info.StartupInfo.cb = sizeof info;
      info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      info.StartupInfo.hStdInput = handles[0];
      info.StartupInfo.hStdOutput = handles[1];
      info.StartupInfo.hStdError = handles[2];
      info.lpAttributeList = list;
      if (CreateProcessW(launcher, line, NULL, NULL, TRUE, EXTENDED_STARTUPINFO_PRESENT, NULL,
                         folder, &info.StartupInfo, &created)) {
        CloseHandle(created.hThread);
        CloseHandle(created.hProcess);
      } else {
        code = GetLastError();
        status = VARNEL_SYSTEM_ERROR;
      }
    }
    if (status == VARNEL_SYSTEM_ERROR && code != 0) {
      varnel_detail_add_wide(&text, launcher);
      varnel_detail_add(&text, " could not be started: ");
      varnel_detail_add_error(&text, code);
    }
    if (list != NULL) DeleteProcThreadAttributeList(list);
    free(list_storage);
    for (i = 0; i < 3; ++i) {
      if (handles[i] != INVALID_HANDLE_VALUE) CloseHandle(handles[i]);
    }
    for (i = 0; args != NULL && i < count; ++i) free(args[i]);
    free(args);
    free(line);
    free(folder);
    free(launcher);
    return status;
#else
    const char *launcher = varnel_detail_env("VARNEL_LAUNCHER");
    char pid_text[24];
    char **argv;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    sigset_t none;
    sigset_t all;
    struct stat st;
    pid_t pid;
    int rc;
    if (launcher == NULL) {
      varnel_detail_add(&text, "VARNEL_LAUNCHER is not set: the launcher did not start the game");
      return VARNEL_NOT_SET;
    }
    snprintf(pid_text, sizeof pid_text, "%ld", (long)getpid());
    argv = (char **)malloc((7 + more_count) * sizeof(char *));
    if (argv == NULL) {
      varnel_detail_add(&text, "out of memory");
      return VARNEL_SYSTEM_ERROR;
    }
    argv[0] = (char *)launcher;
    argv[1] = (char *)"--update";
    argv[2] = (char *)"--after-pid";
    argv[3] = pid_text;
    argv[4] = (char *)"--expect";
    argv[5] = (char *)version;
    for (i = 0; i < more_count; ++i) argv[6 + i] = (char *)more_args[i];
    argv[6 + more_count] = NULL;
    /* Files the launcher puts in place carry no execute permission (any file
       runs on Windows): add it wherever reading is allowed. */
    if (stat(launcher, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0) {
      mode_t mode = (st.st_mode & 07777) | S_IXUSR;
      if (mode & S_IRGRP) mode |= S_IXGRP;
      if (mode & S_IROTH) mode |= S_IXOTH;
      (void)chmod(launcher, mode); /* when it fails, the start says why */
    }
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    /* Only the three standard streams reach the launcher. */
    if (rc == 0) rc = varnel_detail_close_others(&actions);
    /* No blocked signals and default handlers, whatever the game set. */
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawn(&pid, launcher, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    free(argv);
    if (rc != 0) {
      varnel_detail_add(&text, launcher);
      varnel_detail_add(&text, " could not be started: ");
      varnel_detail_add_error(&text, rc);
      return VARNEL_SYSTEM_ERROR;
    }
    /* Not waited for: it stays a zombie until the game ends. */
    return VARNEL_OK;
#endif
  }
}

/* varnel_ask_update_args with no more arguments: what a game calls. */
static inline varnel_status varnel_ask_update(const char *version, char *message,
                                              size_t message_size) {
  return varnel_ask_update_args(version, NULL, 0, message, message_size);
}

#endif /* VARNEL_GAME_H */
