// Streaming reader of multipart/form-data bodies: file parts go to disk as
// they arrive, so an upload never has to fit in memory.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/format.h"
#include "common/http/server/message.h"
#include "common/oserror.h"
#include "common/strings.h"

namespace tessaro::common::http::server {

const Error ErrMultipartFileTooLarge = NewError("multipart file too large");
const Error ErrMultipartFormTooLarge = NewError("multipart form too large");

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parameters of a header value such as `form-data; name="a"; filename="b"`.
// Returns the lower-cased media type / disposition and fills params with
// lower-cased names.
std::string ParseParams(std::string_view value, std::map<std::string, std::string>& params) {
  size_t semi = value.find(';');
  std::string kind(Trim(value.substr(0, semi)));
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t i = semi == std::string_view::npos ? value.size() : semi + 1;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name(Trim(value.substr(i, eq - i)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    i = eq + 1;
    std::string v;
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (i < value.size() && value[i] != '"') {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        v.push_back(value[i++]);
      }
      ++i;  // closing quote
    } else {
      size_t end = value.find(';', i);
      if (end == std::string_view::npos) end = value.size();
      v = std::string(Trim(value.substr(i, end - i)));
      i = end;
    }
    params.emplace(std::move(name), std::move(v));
  }
  return kind;
}

// The sender's file name reduced to a plain base name without control
// characters; never "", "." or "..".
std::string SafeBaseName(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  }
  if (out.empty() || out == "." || out == "..") out = "upload";
  return out;
}

Result<void> WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(common::SyscallError("write upload", errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

class Reader {
 public:
  Reader(BodySource& src, std::string delimiter, const MultipartLimits& limits)
      : src_(src), delim_(std::move(delimiter)), limits_(limits) {
    // The first boundary has no line break before it; reading as if it had
    // one lets one search serve every boundary.
    buf_ = "\r\n";
    bound_ = limits_.maxValueBytes;
    for (const MultipartMember& m : limits_.files) {
      bound_ = m.maxBytes > UINT64_MAX - bound_ ? UINT64_MAX : bound_ + m.maxBytes;
    }
  }
  ~Reader() { CloseFile(); }

  Result<MultipartForm> Run() {
    MultipartForm form;
    // Preamble: everything before the first boundary is ignored.
    for (;;) {
      size_t pos = buf_.find(delim_);
      if (pos != std::string::npos) {
        buf_.erase(0, pos + delim_.size());
        break;
      }
      if (buf_.size() >= delim_.size()) {
        const size_t drop = buf_.size() - (delim_.size() - 1);
        buf_.erase(0, drop);
        if (Count(drop)) return Cut(std::move(form));
      }
      auto more = Fill();
      if (!more) return Fail(more.error());
      if (!*more) return Fail(NewError("multipart body without a boundary"));
    }
    size_t parts = 0, valueBytes = 0;
    for (;;) {
      // After a boundary: "--" ends the body, a line break starts a part.
      while (buf_.size() < 2) {
        auto more = Fill();
        if (!more) return Fail(more.error());
        if (!*more) return Fail(NewError("unexpected end of multipart body"));
      }
      if (buf_.compare(0, 2, "--") == 0) return form;
      size_t eol = buf_.find("\r\n");
      while (eol == std::string::npos) {  // transport padding before the line break
        if (buf_.size() > 256) return Fail(NewError("malformed multipart boundary line"));
        auto more = Fill();
        if (!more) return Fail(more.error());
        if (!*more) return Fail(NewError("unexpected end of multipart body"));
        eol = buf_.find("\r\n");
      }
      if (!Trim(std::string_view(buf_).substr(0, eol)).empty())
        return Fail(NewError("malformed multipart boundary line"));
      buf_.erase(0, eol + 2);
      if (++parts > limits_.maxParts) return Fail(Errorf("multipart body has more than %d parts", limits_.maxParts));

      // Part headers.
      size_t end;
      for (;;) {
        end = buf_.find("\r\n\r\n");
        if (buf_.compare(0, 2, "\r\n") == 0) end = 0;  // no headers at all
        if (end != std::string::npos) break;
        if (buf_.size() > limits_.maxHeaderBytes) return Fail(NewError("multipart part header too large"));
        auto more = Fill();
        if (!more) return Fail(more.error());
        if (!*more) return Fail(NewError("unexpected end of multipart body"));
      }
      std::string name, filename, contentType;
      bool hasFilename = false;
      std::string_view head = std::string_view(buf_).substr(0, end);
      while (!head.empty()) {
        size_t nl = head.find("\r\n");
        std::string_view line = head.substr(0, nl);
        head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
        if (common::EqualFoldAscii(key, "Content-Disposition")) {
          std::map<std::string, std::string> params;
          ParseParams(value, params);
          if (auto it = params.find("name"); it != params.end()) name = it->second;
          if (auto it = params.find("filename"); it != params.end()) {
            hasFilename = true;
            filename = it->second;
          }
        } else if (common::EqualFoldAscii(key, "Content-Type")) {
          contentType = std::string(value);
        }
      }
      buf_.erase(0, end == 0 ? 2 : end + 4);

      std::string value;
      // A file part is kept only as the first of a member the handler reads.
      const MultipartMember* member = nullptr;
      if (hasFilename && form.File(name) == nullptr) {
        for (const MultipartMember& m : limits_.files) {
          if (m.field == name) member = &m;
        }
      }
      if (member != nullptr) {
        FormFile file{name, SafeBaseName(filename), contentType, {}, 0, {}};
        OpenFile(form, file);
        form.files.push_back(std::move(file));
      }
      // Part body, up to the next boundary.
      for (;;) {
        size_t pos = buf_.find(delim_);
        size_t take = pos != std::string::npos       ? pos
                      : buf_.size() >= delim_.size() ? buf_.size() - (delim_.size() - 1)
                                                     : 0;
        if (take > 0) {
          if (Count(take)) {
            if (member != nullptr) {
              Drop(form.files.back(), tooLarge_);
              form.files.pop_back();
            }
            return Cut(std::move(form));
          }
          if (member != nullptr) {
            Keep(form.files.back(), member->maxBytes, std::string_view(buf_).substr(0, take));
          } else if (!hasFilename) {
            valueBytes += take;
            if (valueBytes > limits_.maxValueBytes) return Fail(NewError("multipart form values too large"));
            value.append(buf_, 0, take);
          }
          buf_.erase(0, take);
        }
        if (pos != std::string::npos) {
          buf_.erase(0, delim_.size());
          break;
        }
        auto more = Fill();
        if (!more) return Fail(more.error());
        if (!*more) return Fail(NewError("unexpected end of multipart body"));
      }
      if (member != nullptr) {
        CloseFile();
      } else if (!hasFilename) {
        form.values.emplace(std::move(name), std::move(value));
      }
    }
  }

 private:
  // Reads more of the body; false at its end.
  Result<bool> Fill() {
    char chunk[64 << 10];
    auto n = src_.Read(chunk, sizeof chunk);
    if (!n) return Fail(n.error());
    buf_.append(chunk, *n);
    return *n > 0;
  }

  // The file of a new part in the form's folder (made with the first
  // part); a failure is the part's error.
  void OpenFile(MultipartForm& form, FormFile& file) {
    if (form.folder.empty() && !folderErr_) {
      auto folder = MakeFolder();
      if (folder) {
        form.folder = std::move(*folder);
      } else {
        folderErr_ = folder.error();
      }
    }
    if (folderErr_) {
      file.error = folderErr_;
      return;
    }
    const std::filesystem::path path = form.folder / Sprintf("part-%d", form.files.size());
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      file.error = common::SyscallError("create upload file", errno);
      return;
    }
    file.path = path;
  }

  // Writes the next bytes of a file part, unless it already failed; they
  // are counted either way. A part that passes its limit or cannot be
  // written loses its file.
  void Keep(FormFile& file, uint64_t limit, std::string_view bytes) {
    const uint64_t before = file.size;
    file.size += bytes.size();
    if (file.error) return;
    if (before + bytes.size() > limit) {
      Drop(file, NewWrapped(Sprintf("multipart file %q is larger than %d bytes", file.filename, limit),
                            {ErrMultipartFileTooLarge}, false));
    } else if (auto r = WriteAll(fd_, bytes.data(), bytes.size()); !r) {
      Drop(file, r.error());
    }
  }

  // The part's file goes; err says why.
  void Drop(FormFile& file, Error err) {
    file.error = std::move(err);
    CloseFile();
    if (file.path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(file.path, ec);
    file.path.clear();
  }

  // Counts n more bytes of the form; true once they pass its bound.
  bool Count(uint64_t n) {
    total_ += n;
    if (total_ <= bound_) return false;
    if (!tooLarge_) {
      tooLarge_ =
          NewWrapped(Sprintf("multipart form is larger than %d bytes", bound_), {ErrMultipartFormTooLarge}, false);
    }
    return true;
  }

  // The form as far as it was read.
  MultipartForm Cut(MultipartForm form) {
    form.tooLarge = tooLarge_;
    return form;
  }

  Result<std::filesystem::path> MakeFolder() {
    std::error_code ec;
    std::filesystem::path root = limits_.tempRoot;
    if (root.empty()) root = std::filesystem::temp_directory_path(ec);
    if (ec) root = "/tmp";
    std::string tmpl = (root / "tessaro-upload-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return Fail(common::SyscallError("create upload folder", errno));
    return std::filesystem::path(tmpl);
  }

  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  BodySource& src_;
  std::string delim_;
  const MultipartLimits& limits_;
  std::string buf_;
  int fd_ = -1;
  Error folderErr_;  // the form's folder could not be made
  uint64_t bound_ = 0;
  uint64_t total_ = 0;  // bytes of the preamble and the parts' contents
  Error tooLarge_;
};

}  // namespace

MultipartForm::MultipartForm(MultipartForm&& o) noexcept
    : values(std::move(o.values)),
      files(std::move(o.files)),
      folder(std::exchange(o.folder, {})),
      tooLarge(std::move(o.tooLarge)) {}

MultipartForm& MultipartForm::operator=(MultipartForm&& o) noexcept {
  if (this != &o) {
    this->~MultipartForm();
    new (this) MultipartForm(std::move(o));
  }
  return *this;
}

MultipartForm::~MultipartForm() {
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

const FormFile* MultipartForm::File(std::string_view field) const {
  for (const FormFile& f : files) {
    if (f.field == field) return &f;
  }
  return nullptr;
}

std::optional<std::string> MultipartForm::Value(std::string_view field) const {
  auto it = values.find(std::string(field));
  if (it == values.end()) return std::nullopt;
  return it->second;
}

Result<MultipartForm> Request::ReadMultipart(const MultipartLimits& limits) {
  std::map<std::string, std::string> params;
  std::string kind = ParseParams(header.Get("Content-Type"), params);
  if (kind != "multipart/form-data") return Fail(NewError("request Content-Type isn't multipart/form-data"));
  auto it = params.find("boundary");
  if (it == params.end() || it->second.empty() || it->second.size() > 70) {
    return Fail(NewError("no multipart boundary param in Content-Type"));
  }
  if (!body) return Fail(NewError("multipart body without a boundary"));
  Reader reader(*body, "\r\n--" + it->second, limits);
  return reader.Run();
}

}  // namespace tessaro::common::http::server
