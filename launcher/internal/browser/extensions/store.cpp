// Downloads of new extensions from the public stores into the workspace
// library. The package's signature is not checked: the CRX header is
// stripped and the archive inside is used as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <boost/url.hpp>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "common/format.h"
#include "common/http/client.h"
#include "common/http/download_url.h"
#include "common/json/record.h"
#include "common/oserror.h"
#include "common/strings.h"
#include "launcher/internal/browser/extensions/extensions.h"
#include "launcher/internal/browser/extensions/internal.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/storage/cloud/object_storage.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/files.h"
#include "openapi/gen/structs/extension.h"
#include "utils/path.h"

namespace tessaro::launcher::extensions {

namespace {

using common::PathError;

// The part of "manifest.json" that is read.
struct extensionManifest {
  // Missing keys are tolerated, as each is marked Optional. An empty name is dealt with later by
  // extractName, and an empty locale by getLocalizedName.
  std::string Name;
  std::string ShortName;
  std::string Version;
  std::string DefaultLocale;
  static const json::Table& JsonTable() {
    using R = extensionManifest;
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe.
    static const json::Table t = json::Table::Of<R>("extensionManifest",
                                                    {
                                                        {"name", &R::Name, json::Optional},
                                                        {"short_name", &R::ShortName, json::Optional},
                                                        {"version", &R::Version, json::Optional},
                                                        {"default_locale", &R::DefaultLocale, json::Optional},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

// One value of a messages.json file, such as {"message":"Tab Groups"}. The key it stands under is
// the key of the map that getLocalizedName parses.
struct localeMessage {
  std::string Message;
  static const json::Table& JsonTable() {
    using R = localeMessage;
    static const json::Table t = json::Table::Of<R>("localeMessage", {{"message", &R::Message, json::Optional}},
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

// A text entry of an archive is read at most this far.
constexpr zip_uint64_t kMaxTextEntry = 8u << 20;
// Begins a manifest name that refers to a locale file, as in __MSG_appName__. A name that still
// has it after the lookup counts as unresolved.
constexpr std::string_view kMsgPrefix = "__MSG_";

// Discards rather than closes: the archive is only read here, so there are no changes to write
// back.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

Error zipError(zip_error_t* err) { return Errorf("zip: %s", zip_error_strerror(err)); }

// The whole entry named exactly name; nullopt when there is none.
Result<std::optional<std::string>> readEntry(zip_t* z, const char* name) {
  // Flags of 0 make libzip compare the whole path and its case, so a manifest in
  // tabs/manifest.json is not found as manifest.json.
  const zip_int64_t idx = zip_name_locate(z, name, 0);
  // A missing entry is a valid result and not an error, which lets each caller word the failure
  // itself.
  if (idx < 0) return std::optional<std::string>();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(idx), 0, &st) != 0) return Fail(zipError(zip_get_error(z)));
  // Comes before the buffer is made, because the size is whatever the archive claims. An entry
  // whose size libzip cannot tell is refused with the same text.
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxTextEntry) return Fail(Errorf("zip: %s is too large", name));
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0);
  if (!f) return Fail(zipError(zip_get_error(z)));
  std::string data(st.size, '\0');
  const zip_int64_t got = zip_fread(f, data.data(), data.size());
  // The error belongs to the open entry, so its text has to be taken before zip_fclose releases
  // it.
  Error err = got < 0 ? zipError(zip_file_get_error(f)) : Error{};
  zip_fclose(f);
  if (err) return Fail(err);
  // A read may give fewer bytes than the stated size; the rest of the buffer is cut off so that no
  // zero bytes reach the JSON parser.
  data.resize(static_cast<size_t>(got));
  return std::optional<std::string>(std::move(data));
}

bool isBlank(std::string_view s) { return common::TrimSpace(s).empty(); }

// Turns __MSG_appName__ into the key appName and takes its message from
// _locales/<locale>/messages.json, with "en" when the manifest gives no default locale. No other
// locale is tried if that file or key is missing.
Result<std::string> getLocalizedName(zip_t* z, std::string_view defaultLocale, std::string_view name) {
  std::string_view key = name;
  if (key.starts_with(kMsgPrefix)) key.remove_prefix(kMsgPrefix.size());
  if (key.ends_with("__")) key.remove_suffix(2);
  const std::string locale = defaultLocale.empty() ? "en" : std::string(defaultLocale);
  const std::string path = Sprintf("_locales/%s/messages.json", locale);
  auto data = readEntry(z, path.c_str());
  if (!data) return Fail(Errorf("failed to open messages.json: %w", data.error()));
  // The outer result tells whether reading worked, the inner one whether the entry exists, so both
  // have to be checked before the text is used.
  if (!*data) return Fail(Errorf("messages.json not found for locale: %s", locale));
  json::Map<localeMessage> messages;
  if (Error err = json::Unmarshal(**data, messages)) return Fail(Errorf("failed to parse messages.json: %w", err));
  auto it = messages.find(key);
  if (it == messages.end()) return Fail(Errorf("localized name not found for key: %s", key));
  return it->second.Message;
}

// Runs after the lookup, so a name that still starts with the prefix is one that could not be
// resolved. "__MSG_appName__" with the short name "Tabs" gives "Tabs". The short name is not
// examined, and stays empty if the manifest has none.
std::string extractName(std::string_view name, std::string_view shortName) {
  if (name.starts_with(kMsgPrefix) || isBlank(name)) return std::string(shortName);
  return std::string(name);
}

// xpi selects the texts of the Tarsier form.
Result<ExtensionInfo> readExtensionInfo(const std::string& zipPath, bool xpi) {
  int code = 0;
  ZipPtr z(zip_open(zipPath.c_str(), ZIP_RDONLY, &code));
  if (!z) {
    // zip_open reports a bare code here, which has to be turned into a zip_error_t to get a text.
    // The text is copied into cause before zip_error_fini releases the structure.
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    Error cause = zipError(&err);
    zip_error_fini(&err);
    return Fail(xpi ? Errorf("failed to open XPI file: %w", cause) : Errorf("failed to open ZIP file: %w", cause));
  }
  auto data = readEntry(z.get(), "manifest.json");
  if (!data) return Fail(Errorf("failed to open manifest.json: %w", data.error()));
  if (!*data) return Fail(NewError(xpi ? "manifest.json not found in XPI" : "manifest.json not found"));
  extensionManifest manifest;
  if (Error err = json::UnmarshalJSON(**data, manifest)) return Fail(Errorf("failed to parse manifest.json: %w", err));
  if (manifest.Name.size() >= kMsgPrefix.size() && manifest.Name.starts_with(kMsgPrefix)) {
    // A failed lookup is not passed on: the name keeps its prefix, and extractName then replaces
    // it with the short name.
    if (auto localized = getLocalizedName(z.get(), manifest.DefaultLocale, manifest.Name)) manifest.Name = *localized;
  }
  return ExtensionInfo{.name = extractName(manifest.Name, manifest.ShortName), .version = manifest.Version};
}

}  // namespace

Result<ExtensionInfo> getVerdinExtensionInfo(const std::string& zipPath) { return readExtensionInfo(zipPath, false); }
Result<ExtensionInfo> getTarsierExtInfo(const std::string& zipPath) { return readExtensionInfo(zipPath, true); }

namespace {

// Each byte passes through unsigned char, since a plain char of 0x80 or more could be negative and
// would fill the upper bits with ones. Nothing checks the range here: the caller must make sure
// that at + 4 bytes exist.
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

}  // namespace

// Finds where the archive begins behind the header and returns a view into the caller's bytes,
// which therefore have to outlive the result. Neither the header's content nor the archive beyond
// its first four bytes is looked at.
Result<std::string_view> convertCRXToZIP(std::string_view bytes) {
  // Twelve bytes hold the magic, the version and the first length, so the reads at offsets 4 and 8
  // below stay in range.
  if (bytes.size() < 12) return Fail(NewError("invalid CRX file size: too small"));
  if (bytes.substr(0, 4) != "Cr24") return Fail(NewError("invalid CRX header"));
  const uint32_t version = le32(bytes, 4);
  uint64_t start = 0;
  if (version == 2) {
    // Version 2 has a second length at offset 12, so it needs four bytes more than the check above
    // ensures.
    if (bytes.size() < 16) return Fail(NewError("invalid CRX2 file: too small"));
    // Added in 64 bits, where two lengths of 32 bits cannot overflow. Lengths of 2 and 3 give 16 +
    // 2 + 3 = 21.
    start = 16 + uint64_t{le32(bytes, 8)} + uint64_t{le32(bytes, 12)};
  } else if (version == 3) {
    start = 12 + uint64_t{le32(bytes, 8)};
  } else {
    return Fail(Errorf("unsupported CRX version: %d", version));
  }
  // Equality is refused as well, since nothing would be left for the archive. Past this check the
  // start fits in size_t and substr cannot throw.
  if (start >= bytes.size()) return Fail(NewError("invalid CRX header"));
  std::string_view zip = bytes.substr(static_cast<size_t>(start));
  // Demands the signature of a first entry, so a zip without entries, which begins with
  // PK\x05\x06, is refused too.
  if (zip.size() < 4 || zip.substr(0, 4) != std::string_view("PK\x03\x04", 4)) {
    return Fail(NewError("invalid ZIP header"));
  }
  return zip;
}

// The id goes into the store address and into the name of a temporary file, so characters with a
// meaning in paths or addresses have to stay out.
Error checkExtensionID(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return Errorf("%w: %q", ErrInvalidExtensionID, id);
  for (char c : id) {
    // Plain ASCII ranges do not depend on the locale, as isalnum would, and shut out the bytes of
    // non-ASCII letters.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("._@{}-").find(c) != std::string_view::npos;
    if (!ok) return Errorf("%w: %q", ErrInvalidExtensionID, id);
  }
  return {};
}

namespace {

// Leaves the characters that need no escaping in an address and writes the others as a percent
// sign and two hex digits: { becomes %7B and @ becomes %40. The loop variable is unsigned so that
// c >> 4 stays within 0 to 15 as an index.
std::string percentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The last non-empty element of the address path, decoded.
Result<std::string> extensionIDOf(std::string_view address) {
  auto url = boost::urls::parse_uri_reference(address);
  if (!url) return Fail(Errorf("error on parsing extension URL: %w", NewError(url.error().message())));
  // Only the trailing empty elements are ignored.
  auto segs = url->segments();
  // Iterating the segments decodes them after the path was split, so a%2Fb stays one element and
  // becomes a/b, which checkExtensionID then refuses.
  std::vector<std::string> all(segs.begin(), segs.end());
  while (!all.empty() && all.back().empty()) all.pop_back();
  // An address without a path element gives an empty id and no error; checkExtensionID is what
  // refuses it.
  return all.empty() ? std::string() : all.back();
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A reply of the store: its status and headers, its body, and the error
// that cut the body short once the reply had begun.
struct StoreReply {
  // A set bodyErr means that the status and headers are valid but the body is not usable.
  common::http::Response resp{};
  Error bodyErr{};
};

// One GET; a failure before the reply began is an error.
Result<StoreReply> get(const Ctx& ctx, common::http::HttpRequestDoer& doer, const std::string& address) {
  // Kept apart from the result of DoStream, because a failure in the middle of the body returns an
  // error in place of the response.
  std::optional<common::http::Response> head;
  std::string body;
  common::http::ResponseSink sink{
      .onHead = [&](const common::http::Response& h) -> Result<void> {
        head = h;
        return {};
      },
      .write = [&](std::string_view chunk) -> Result<void> {
        body.append(chunk);
        return {};
      },
  };
  auto resp = doer.DoStream(ctx, {.method = "GET", .url = address}, sink);
  if (resp) {
    resp->body = std::move(body);
    return StoreReply{.resp = std::move(*resp)};
  }
  // Without a head there is no status to report, so the transport error is all the caller can get.
  if (!head) return Fail(resp.error());
  // The partial body is dropped, but the status survives. A 404 whose body breaks off can thus
  // still be reported as a 404.
  return StoreReply{.resp = std::move(*head), .bodyErr = resp.error()};
}

// GET of address, following at most maxRedirects redirects, each checked as
// a download address before it is followed.
Result<StoreReply> fetch(const Ctx& ctx, common::http::HttpRequestDoer& doer, std::string address, int maxRedirects) {
  // hop counts the redirects followed so far. With a limit of 5 there are at most six requests,
  // and a redirect in the sixth reply ends the loop with an error.
  for (int hop = 0;; ++hop) {
    // Stands inside the loop, so the first address and every redirect target pass the same check
    // before a request goes out.
    if (Error err = common::http::CheckDownloadURL(address)) return Fail(err);
    auto reply = get(ctx, doer, address);
    if (!reply) return reply;
    const common::http::Response& resp = reply->resp;
    if (!isRedirect(resp.status)) return reply;
    const std::string* location = resp.Header("Location");
    // A redirect that names no target is handed back as it is; getStoreExt then refuses it because
    // its status is not 200.
    if (!location || location->empty()) return reply;
    if (hop >= maxRedirects) return Fail(Errorf("stopped after %d redirects", maxRedirects));
    auto base = boost::urls::parse_uri(address);
    auto ref = boost::urls::parse_uri_reference(*location);
    if (!base || !ref) return Fail(Errorf("invalid redirect location %q", *location));
    boost::urls::url next;
    if (auto r = boost::urls::resolve(*base, *ref, next); !r) {
      return Fail(Errorf("invalid redirect location %q", *location));
    }
    address = std::string(next.buffer());
  }
}

// A temporary file made exclusively with mode 0600; removed when it goes.
class TempFile {
 public:
  // Takes the given folder, else TMPDIR, else /tmp. The caller owns the returned object, and the
  // file exists for as long as that object does.
  static Result<std::unique_ptr<TempFile>> Create(std::string dir, std::string_view prefix) {
    if (dir.empty()) {
      const char* env = std::getenv("TMPDIR");
      dir = env && *env ? env : "/tmp";
    }
    std::string path = utils::JoinPath(dir, std::string(prefix) + "XXXXXX.zip");
    // mkstemps writes the chosen name over the six X characters, so it needs a writable,
    // zero-terminated copy of the template.
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    // The 4 is the length of ".zip", which has to stay behind the random part.
    const int fd = ::mkstemps(buf.data(), 4);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return std::unique_ptr<TempFile>(new TempFile(std::string(buf.data()), fd));
  }
  // Runs on every way out of getStoreExt, with or without an error, so a failed download leaves no
  // file behind.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and remove the same file a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// The archive without any CRX header, together with the name and version read from its manifest.
struct StorePackage {
  std::string zip;
  ExtensionInfo info;
};

// The shared road of getVerdinExt and getTarsierExt.
Result<StorePackage> getStoreExt(const Ctx& ctx, const StoreOptions& options, const std::string& address,
                                 std::string_view id, bool crx) {
  // The size limit is handed to the client, so a body that outgrows it ends as a read error and is
  // not collected whole.
  auto doer = common::http::NewHttpClient(
      {.timeout = options.timeout, .extraCaPem = options.extraCaPem, .maxBodyBytes = options.maxBytes});
  if (!doer) return Fail(Errorf("error on downloading extension: %w", doer.error()));
  // One deadline spans the whole chain of redirects, so the hops share the time and do not each
  // start afresh.
  auto [dctx, cancel] = WithTimeout(ctx, options.timeout);
  auto reply = fetch(dctx, **doer, address, options.maxRedirects);
  cancel();
  if (!reply) return Fail(Errorf("error on downloading extension: %w", reply.error()));
  // Checked before the body error, so that a refusal by the store is named by its status even if
  // the rest of the reply was cut off or timed out.
  if (reply->resp.status != 200) return Fail(Errorf("failed to fetch extension, status: %d", reply->resp.status));
  if (reply->bodyErr) return Fail(Errorf("error on reading extension: %w", reply->bodyErr));

  std::string zip = std::move(reply->resp.body);
  if (crx) {
    auto converted = convertCRXToZIP(zip);
    if (!converted) return Fail(Errorf("error on converting CRX to ZIP: %w", converted.error()));
    // The converted view points into zip itself, so a separate string is made from it first and
    // then takes zip's place.
    zip = std::string(*converted);
  }
  // The id can go into a file name because checkExtensionID has already refused slashes and other
  // path characters.
  const std::string prefix = Sprintf("%s-%s-", crx ? "verdin" : "tarsier", id);
  auto tmp = TempFile::Create(options.tempDir, prefix);
  if (!tmp) return Fail(Errorf("error on creating temp file: %w", tmp.error()));
  // The package is put on disk because the manifest readers open an archive by path. The bytes in
  // memory are what gets uploaded in the end.
  if (Error err = fs::WriteAll((*tmp)->Fd(), zip, (*tmp)->Path())) {
    return Fail(Errorf("error on writing to temp file: %w", err));
  }
  if (::fsync((*tmp)->Fd()) != 0)
    return Fail(Errorf("error on syncing temp file: %w", PathError("sync", (*tmp)->Path(), errno)));
  auto info = crx ? getVerdinExtensionInfo((*tmp)->Path()) : getTarsierExtInfo((*tmp)->Path());
  if (!info) return Fail(Errorf("error on getting extension info: %w", info.error()));
  return StorePackage{.zip = std::move(zip), .info = std::move(*info)};
}

// Writes the archive of a "local" object where extension sync finds it.
Error writeLocalCopy(std::string_view dataDir, std::string_view objectKey, std::string_view fileName,
                     std::string_view zip) {
  const std::string cache = objectCacheDir(dataDir);
  const std::string path = extensionArchivePath(dataDir, objectKey, fileName);
  // The same path before cleaning. It serves for the comparison below and shows in the error what
  // was really asked for.
  const std::string raw = std::string(cache) + "/Extensions/" + std::string(objectKey) + "/" + std::string(fileName);
  // The object key comes from the cloud and the name from the manifest, so neither may choose
  // another place. A key of ../../../escape leads out of the cache, and a name like "A/B 1.0.zip"
  // fails because its last element is only "B 1.0.zip".
  if (!isInside(cache, path) || utils::CleanPath(raw) != path || utils::BasePath(path) != fileName) {
    return Errorf("local extension path %q lies outside the object cache", raw);
  }
  if (Error err = fs::MkdirAll(utils::DirPath(path), fs::kPrivateDirMode)) {
    return Errorf("error on creating directories: %w", err);
  }
  // O_NOFOLLOW makes the call fail if a symbolic link already has this name, and O_TRUNC empties
  // an older copy so that none of its bytes remain behind a shorter archive.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, fs::kPrivateFileMode);
  if (fd < 0) return Errorf("error on opening local file: %w", PathError("open", path, errno));
  // The mode given to open applies only to a file it creates. This sets it on one that was already
  // there, and before any content is written.
  Error err = ::fchmod(fd, fs::kPrivateFileMode) != 0 ? PathError("chmod", path, errno) : Error{};
  if (!err) err = fs::WriteAll(fd, zip, path);
  // The file is closed after a failed write too. A close error counts only when nothing failed
  // earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && !err) err = PathError("close", path, errno);
  if (err) return Errorf("error on writing to local file: %w", err);
  return {};
}

}  // namespace

Error DownloadExtension(const Ctx& ctx, service::ExtensionBrowserService& browserService, cloud::ObjectStorage& objects,
                        std::string_view dataDir, std::string_view extensionURL, std::string_view workspaceID,
                        const gen::structs::ObjectStorageType& storageType,
                        const gen::structs::BrowserType& browserType, const StoreOptions& options) {
  // An address that names no extension is the caller's mistake.
  auto id = extensionIDOf(extensionURL);
  if (!id) return AsBadRequest(id.error());
  // Has to stand before the id is used in any address or file name, and refuses a bad one before a
  // request is made.
  if (Error err = checkExtensionID(*id)) return AsBadRequest(err);

  // Begins as the failure for an unknown browser type, which the last branch returns; the two
  // known types overwrite it.
  Result<StorePackage> pkg = Fail(Errorf("browser type %s is not supported", browserType));
  if (browserType == gen::structs::BrowserTypeVerdin) {
    std::vector<std::string> versions = browserService.LoadedCores(browserType);
    if (versions.empty()) {
      // The registry answers a download it started with an error of its own.
      auto started = browserService.DownloadLatestCore(ctx, std::string(workspaceID), browserType);
      // Only a real failure is named. A download that was started, and a call that returns without
      // an error, both lead to the request to try again.
      if (!started && !Is(started.error(), ErrCoreDownloadingStarted)) {
        return Errorf("error on downloading latest core: %w", started.error());
      }
      // Still an error, because no extension was added. The caller has to repeat the request once
      // the core is installed.
      return NewError("started downloading core, please try again");
    }
    std::sort(versions.begin(), versions.end());
    // The doubled percent signs come out as %3D and %26, so the store gets x as a single parameter
    // whose decoded value is id=<id>&uc.
    const std::string address =
        options.verdinStoreURL +
        Sprintf("/service/update2/crx?response=redirect&prodversion=%s&acceptformat=crx2,crx3&x=id%%3D%s%%26uc",
                percentEncode(versions.back()), percentEncode(*id));
    pkg = getStoreExt(ctx, options, address, *id, true);
  } else if (browserType == gen::structs::BrowserTypeTarsier) {
    const std::string address =
        options.tarsierStoreURL + Sprintf("/firefox/downloads/latest/%s/addon-latest.xpi", percentEncode(*id));
    pkg = getStoreExt(ctx, options, address, *id, false);
  } else {
    return pkg.error();
  }
  if (!pkg) return Errorf("error on downloading extension: %w", pkg.error());

  // A manifest with "Tab Groups" and 1.2.3 gives "Tab Groups 1.2.3.zip". The same string names the
  // uploaded object and the local copy.
  const std::string fileName = pkg->info.name + " " + pkg->info.version + ".zip";
  const gen::structs::ExtensionMetaInfo meta{
      .BrowserType = browserType, .Name = pkg->info.name, .Version = pkg->info.version};
  // The upload comes first because it returns the object key, which names the folder of the local
  // copy.
  auto key = objects.UploadExtension(ctx, workspaceID, fileName, browserType, storageType, pkg->zip, meta);
  if (!key) return Errorf("error on uploading extension: %w", key.error());
  if (storageType == gen::structs::ObjectStorageTypeLocal) return writeLocalCopy(dataDir, *key, fileName, pkg->zip);
  return {};
}

}  // namespace tessaro::launcher::extensions
