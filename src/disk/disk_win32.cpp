// Windows file-system calls of the extraction.
//
// Below the destination every entry is reached relative to an open
// directory handle: NtCreateFile takes a handle as the root of the name it
// opens (OBJECT_ATTRIBUTES.RootDirectory), the NT counterpart of openat.
// FILE_OPEN_REPARSE_POINT opens a symbolic link (or junction) itself rather
// than what it points at, and a reparse attribute on what was opened reports
// the link. The read-only mark, the times, and the removal of what a new
// file replaces then go through a handle so opened, never through a path.
//
// Where Windows has no handle-relative call, a path is used, and there the
// usual race remains (something swapped in between the check and the call):
//   - CreateSymbolicLinkW takes a path: the link's directory is named by the
//     path of its open handle (GetFinalPathNameByHandleW) at that moment;
//   - MakeDirs and OpenRoot take the destination by its path, which the
//     user chose;
//   - whether a link's target is a directory is asked by path, as it has to
//     be: the target may lie anywhere.
//
// Names go to the system as UTF-16 converted from UTF-8. Errors carry the C
// library's numbers (win32::ErrnoOf), so reasons read as on other systems.
#include <windows.h>
#include <winternl.h>
// The macro would rename disk::CreateFile in this file only.
#undef CreateFile

#include <algorithm>
#include <cerrno>

#include "base/win32.h"
#include "disk/disk.h"
#include "disk/disk_platform.h"
#include "disk/win_rules.h"

namespace vx::varchive::disk {

namespace {

// Status codes this file tells apart (ntstatus.h clashes with windows.h).
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kFileIsDirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Fault fromWin32(DWORD e) { return FromErrno(win32::ErrnoOf(e)); }

// The C library's number for a status, as for a Windows code.
int errnoOfStatus(NTSTATUS s) {
  switch (s) {
    case kNameNotFound:
    case kPathNotFound:
      return ENOENT;
    case kNameCollision:
      return EEXIST;
    case kNotADirectory:
      return ENOTDIR;
    case kFileIsDirectory:
      return EISDIR;
    case kNameInvalid:
      return EINVAL;
    default:
      return win32::ErrnoOf(RtlNtStatusToDosError(s));
  }
}

Fault fromStatus(NTSTATUS s) { return FromErrno(errnoOfStatus(s)); }

HANDLE handle(const Dir& d) { return reinterpret_cast<HANDLE>(d.Get()); }

// Opens or creates `name` relative to the directory `root`. Names that are
// no plain entry (".", "..", a stream, characters Windows refuses) are
// refused as invalid before they reach the system.
NTSTATUS openAt(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                HANDLE& out) {
  std::wstring wide;
  if (name == "." || name == ".." || !winrules::NameAllowed(name) || !win32::Wide(name, wide) ||
      wide.size() > 32767) {
    return kNameInvalid;
  }
  UNICODE_STRING us;
  us.Buffer = wide.data();
  us.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  return NtCreateFile(&out, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
                      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
}

bool ok(NTSTATUS s) { return s >= 0; }

// The attributes of what `h` has open; INVALID_FILE_ATTRIBUTES when unknown.
DWORD attributesOf(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return INVALID_FILE_ATTRIBUTES;
  return info.FileAttributes;
}

bool isReparse(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether `name` in `root` is a link (or junction), looked at without
// following it.
bool isLinkAt(HANDLE root, std::string_view name) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!ok(openAt(root, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h))) return false;
  bool link = isReparse(attributesOf(h));
  CloseHandle(h);
  return link;
}

// Opens `name` in `parent` to change its metadata, refusing a link.
Fault openMeta(const Dir& parent, std::string_view name, HANDLE& out) {
  NTSTATUS s = openAt(handle(parent), name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0, out);
  if (!ok(s)) return fromStatus(s);
  if (isReparse(attributesOf(out))) {
    CloseHandle(out);
    return FaultOf(Why::Link, ELOOP);
  }
  return {};
}

// The path of an open directory, for the calls that take one only. Without
// the "\\?\" before a drive letter, so that ".." in a link's target is
// resolved when the target is looked at.
bool pathOf(HANDLE dir, std::wstring& out) {
  DWORD n = GetFinalPathNameByHandleW(dir, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return false;
  out.assign(n, L'\0');
  n = GetFinalPathNameByHandleW(dir, out.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= out.size()) return false;
  out.resize(n);
  if (out.size() >= 6 && out.compare(0, 4, L"\\\\?\\") == 0 && out[5] == L':') out.erase(0, 4);
  return true;
}

bool isDirPath(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool IsSeparator(char c) { return winrules::IsSeparator(c); }

Fault NameFault(std::string_view name) {
  switch (winrules::ProblemOf(name)) {
    case winrules::NameProblem::None:
      return {};
    case winrules::NameProblem::Character:
      return FaultOf(Why::Name, win32::kNameCharacter);
    case winrules::NameProblem::Device:
      return FaultOf(Why::Name, win32::kNameDevice);
    case winrules::NameProblem::Trailing:
      return FaultOf(Why::Name, win32::kNameTrailing);
    case winrules::NameProblem::NotUtf8:
      return FaultOf(Why::Name, win32::kNameNotUtf8);
  }
  return FaultOf(Why::Name, EINVAL);
}

std::string JoinPrefix(const std::string& dest) { return winrules::JoinPrefix(dest); }

size_t DestLength(std::string_view prefix) { return winrules::DestLength(prefix); }

// Windows allows millions of handles per process; the bound only keeps the
// tree of remembered directories small.
size_t HandleBudget() { return 256; }

void CloseNative(intptr_t h) { CloseHandle(reinterpret_cast<HANDLE>(h)); }

Error File::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(h_), bytes.data(), chunk, &done, nullptr)) {
      return SysError("write", path_, win32::ErrnoOf(GetLastError()));
    }
    bytes.remove_prefix(done);
  }
  return {};
}

Fault File::Close() {
  auto h = reinterpret_cast<HANDLE>(h_);
  h_ = -1;
  if (!CloseHandle(h)) return fromWin32(GetLastError());
  return {};
}

Fault OpenRoot(const std::string& path, Dir& out) {
  std::wstring wide;
  if (!win32::Wide(path, wide)) return FaultOf(Why::Other, EINVAL);
  // Backup semantics: the only way CreateFileW opens a directory.
  HANDLE h = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fromWin32(GetLastError());
  DWORD attrs = attributesOf(h);
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return FaultOf(Why::NotDir, ENOTDIR);
  }
  out = Dir(reinterpret_cast<Dir::Native>(h));
  return {};
}

// Windows has no permission bits on directories: `perm` has no effect.
Fault MakeDirs(const std::string& path, uint32_t perm, std::string& failed) {
  std::wstring wide;
  if (!win32::Wide(path, wide)) {
    failed = path;
    return FaultOf(Why::Other, EINVAL);
  }
  DWORD a = GetFileAttributesW(wide.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    failed = path;
    return FaultOf(Why::NotDir, ENOTDIR);
  }
  // Parents first, down to the root: a drive or a share is nothing to make.
  size_t parentEnd = ParentEnd(path);
  if (parentEnd > winrules::RootEnd(path)) {
    if (Fault f = MakeDirs(path.substr(0, parentEnd), perm, failed)) return f;
  }
  if (!CreateDirectoryW(wide.c_str(), nullptr)) {
    DWORD e = GetLastError();
    if (isDirPath(wide)) return {};  // made meanwhile
    failed = path;
    return fromWin32(e);
  }
  return {};
}

Fault OpenDir(const Dir& parent, std::string_view name, Dir& out) {
  HANDLE h = INVALID_HANDLE_VALUE;
  NTSTATUS s = openAt(handle(parent), name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                      FILE_DIRECTORY_FILE, h);
  if (!ok(s)) {
    // A link to a file is no directory either; tell it apart as POSIX does.
    if (s == kNotADirectory && isLinkAt(handle(parent), name)) return FaultOf(Why::Link, ELOOP);
    return fromStatus(s);
  }
  // A directory link or junction, opened as itself.
  if (isReparse(attributesOf(h))) {
    CloseHandle(h);
    return FaultOf(Why::Link, ELOOP);
  }
  out = Dir(reinterpret_cast<Dir::Native>(h));
  return {};
}

// Windows has no permission bits on directories: `perm` has no effect.
Fault MakeDir(const Dir& parent, std::string_view name, uint32_t /*perm*/) {
  HANDLE h = INVALID_HANDLE_VALUE;
  NTSTATUS s = openAt(handle(parent), name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, h);
  if (!ok(s)) return fromStatus(s);
  CloseHandle(h);
  return {};
}

namespace {

// Removes what `h` has open, read-only or not. The name goes at once where
// the system has POSIX semantics (Windows 10); elsewhere when the last
// handle to it is closed.
bool removeOpen(HANDLE h) {
  FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                              FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  // FileDispositionInfoEx, which mingw's header hides behind a wrong version test.
  constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  if (SetFileInformationByHandle(h, kDispositionEx, &ex, sizeof ex)) return true;
  FILE_BASIC_INFO info{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) &&
      (info.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO set{};
    set.FileAttributes = winrules::AttributesFor(info.FileAttributes, 0200);
    SetFileInformationByHandle(h, FileBasicInfo, &set, sizeof set);
  }
  FILE_DISPOSITION_INFO del{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del);
}

}  // namespace

// A new file is created writable, whatever `perm` says: SetMode makes it
// read-only afterwards when the entry wants that.
Fault CreateFile(const Dir& parent, std::string_view name, std::string path, uint32_t /*perm*/, File& out,
                 bool replace) {
  HANDLE h = INVALID_HANDLE_VALUE;
  auto create = [&] {
    return openAt(handle(parent), name, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_CREATE,
                  FILE_NON_DIRECTORY_FILE, h);
  };
  NTSTATUS s = create();
  if (s == kNameCollision && !replace) return FaultOf(Why::Exists, EEXIST);
  // Something is there: a new file replaces it, so that a hard link or the
  // archive being read is never written into. What is there is opened as
  // itself, never through a link, and removed through that handle.
  for (int tries = 0; s == kNameCollision && tries < 4; ++tries) {
    HANDLE there = INVALID_HANDLE_VALUE;
    NTSTATUS t = openAt(handle(parent), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0,
                        there);
    if (ok(t)) {
      DWORD attrs = attributesOf(there);
      Fault f;
      if (isReparse(attrs)) {
        f = FaultOf(Why::Link, ELOOP);
      } else if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        f = FaultOf(Why::IsDir, EISDIR);
      } else if (!removeOpen(there)) {
        f = fromWin32(GetLastError());
      }
      CloseHandle(there);
      if (f) return f;
    } else if (t != kNameNotFound) {
      return fromStatus(t);
    }
    s = create();
  }
  if (!ok(s)) return fromStatus(s);
  out = File(reinterpret_cast<File::Native>(h), std::move(path));
  return {};
}

// No creation mask on Windows.
uint32_t CreationMask() { return 0; }

// A new file's attributes follow no mode at all: SetMode always decides.
bool PlainCreation(const Dir& /*d*/) { return false; }

// The read-only mark binds files only, and extraction creates no directory
// it cannot fill.
bool PermissionsBind() { return false; }

// No set-user-id or set-group-id on Windows.
void KeepSetIdOfOwner(const File& /*f*/, int64_t /*uid*/, int64_t /*gid*/, uint32_t& perm) { perm &= ~uint32_t{06000}; }
void KeepSetIdOfDir(const Dir& /*d*/, int64_t /*uid*/, int64_t /*gid*/, uint32_t& perm) { perm &= ~uint32_t{06000}; }

Fault IdOf(const Dir& d, DirId& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle(d), &info)) return fromWin32(GetLastError());
  out = {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return {};
}

// Windows has no permission bits on directories.
Fault SetDirMode(const Dir& /*d*/, uint32_t /*perm*/) { return {}; }

namespace {
// Only the owner-write bit has a meaning here: read-only or not.
Fault setMode(const Dir& parent, std::string_view name, uint32_t perm) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (Fault f = openMeta(parent, name, h)) return f;
  FILE_BASIC_INFO info{};
  Fault f;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    f = fromWin32(GetLastError());
  } else {
    DWORD want = winrules::AttributesFor(info.FileAttributes, perm);
    if (want != info.FileAttributes) {
      FILE_BASIC_INFO set{};  // times of zero stay as they are
      set.FileAttributes = want;
      if (!SetFileInformationByHandle(h, FileBasicInfo, &set, sizeof set)) f = fromWin32(GetLastError());
    }
  }
  CloseHandle(h);
  return f;
}

Fault setTimes(const Dir& parent, std::string_view name, int64_t seconds) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (Fault f = openMeta(parent, name, h)) return f;
  auto t = static_cast<uint64_t>(winrules::FileTimeOf(seconds));
  FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  Fault f;
  if (!SetFileTime(h, nullptr, &ft, &ft)) f = fromWin32(GetLastError());
  CloseHandle(h);
  return f;
}

// `options` says whether a file or a directory is to be removed.
Fault removeAt(const Dir& parent, std::string_view name, ULONG options) {
  HANDLE h = INVALID_HANDLE_VALUE;
  NTSTATUS s = openAt(handle(parent), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                      options, h);
  if (!ok(s)) return fromStatus(s);
  Fault f = removeOpen(h) ? Fault{} : fromWin32(GetLastError());
  CloseHandle(h);
  return f;
}
}  // namespace

Fault RemoveFile(const Dir& parent, std::string_view name) { return removeAt(parent, name, FILE_NON_DIRECTORY_FILE); }

Fault RemoveDir(const Dir& parent, std::string_view name) { return removeAt(parent, name, FILE_DIRECTORY_FILE); }

// Closed first, so that nothing the close flushes moves the times set after
// it; then by name.
Fault FinishFile(File& f, const Dir& parent, std::string_view name, const uint32_t* perm, int64_t seconds,
                 FinishStep& failed) {
  failed = FinishStep::Close;
  if (Fault c = f.Close()) return c;
  failed = FinishStep::Mode;
  if (Fault m = perm ? setMode(parent, name, *perm) : Fault{}) return m;
  failed = FinishStep::Times;
  return setTimes(parent, name, seconds);
}

bool FinishesByHandle() { return false; }

Fault MakeLink(std::string_view target, const Dir& parent, std::string_view name) {
  std::wstring dir, wideName, wideTarget;
  std::string winTarget = winrules::LinkTarget(target);
  if (name == "." || name == ".." || !winrules::NameAllowed(name) || !win32::Wide(name, wideName) ||
      !win32::Wide(winTarget, wideTarget)) {
    return FaultOf(Why::Other, EINVAL);
  }
  if (!pathOf(handle(parent), dir)) return fromWin32(GetLastError());
  // Nothing there is ever replaced. The call below would refuse too, but
  // only after the target was looked at.
  HANDLE there = INVALID_HANDLE_VALUE;
  if (ok(openAt(handle(parent), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, there))) {
    CloseHandle(there);
    return FaultOf(Why::Exists, EEXIST);
  }
  std::wstring at;
  if (!win32::Wide(winrules::TargetLocation(win32::Utf8(dir), winTarget), at)) at.clear();
  DWORD flags = winrules::LinkFlags(!at.empty() && isDirPath(at));
  std::wstring link = dir + L"\\" + wideName;
  if (!CreateSymbolicLinkW(link.c_str(), wideTarget.c_str(), flags)) {
    DWORD e = GetLastError();
    // Before Windows 10 the flag for creation without the privilege is
    // unknown and refused as such.
    if (e == ERROR_INVALID_PARAMETER) {
      if (CreateSymbolicLinkW(link.c_str(), wideTarget.c_str(), flags & ~winrules::kLinkUnprivileged)) return {};
      e = GetLastError();
    }
    return fromWin32(e);
  }
  return {};
}

}  // namespace vx::varchive::disk
