// The file library, auto-stop and workspace request records: the upload's
// base64 file, which presence each key has, and the first missing key.
#include "openapi/gen/requests_PHONE/library.h"

#include <gtest/gtest.h>

#include <memory>

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::requests_PHONE {
namespace {

using structs::testing::Case;
using structs::testing::Rewrite;
using structs::testing::Text;

// Builds a file that holds content, even when b is empty. That differs from a default File:
// Held("") is written as "" and a default one as null.
openapi::File Held(std::string_view b, std::string name = "") {
  openapi::File f;
  f.InitFromBytes(json::Bytes(b), std::move(name));
  return f;
}

// A part whose details can be read but whose content cannot. Its size of 1 differs from the three
// bytes used in the JSON below, so a test can tell which source a File answers from.
class Part final : public openapi::MultipartPart {
 public:
  std::string Filename() const override { return "p.bin"; }
  int64_t Size() const override { return 1; }
  // The distinct text lets the tests recognise this failure after it has passed through the
  // encoder or File::Bytes.
  Result<std::unique_ptr<openapi::ReadCloser>> Open() const override { return Fail(NewError("unreadable")); }
};

TEST(PhoneLibraryRequests, WrittenForms) {
  // The length is needed because the first byte is zero; without it the string would end at once
  // and be empty. The 24 bits split into the groups 0, 0, 4 and 2, which base64 spells AAEC.
  const std::string bytes("\x00\x01\x02", 3);
  // The rows pin key order and presence together. For example, ListFilesRequest with only a name
  // and a type still ends in "page":0,"page_size":0, as the paging keys are required.
  const struct {
    std::string name, got, want;
  } cases[] = {
      {"three bytes", Text(UploadFileRequest{.File = Held(bytes)}), R"({"file":"AAEC"})"},
      {"the kind after the file", Text(UploadFileRequest{.File = Held(bytes), .FileType = "image"}),
       R"({"file":"AAEC","file_type":"image"})"},
      {"a file name is not written", Text(UploadFileRequest{.File = Held(bytes, "a.png")}), R"({"file":"AAEC"})"},
      {"no content is null", Text(UploadFileRequest{}), R"({"file":null})"},
      {"empty content is the empty text", Text(UploadFileRequest{.File = Held("")}), R"({"file":""})"},
      {"list: page and page size only", Text(ListFilesRequest{.Page = 1, .PageSize = 20}),
       R"({"page":1,"page_size":20})"},
      {"list: the file name first", Text(ListFilesRequest{.FileName = "a", .FileType = json::List<int64_t>{3}}),
       R"({"file_name":"a","file_type":[3],"page":0,"page_size":0})"},
      {"deletion of a list never set", Text(FilesDeleteRequest{}), R"({"ids":null})"},
      {"tags null", Text(ModifyFileTags{.MaterialId = "m"}), R"({"material_id":"m","tags":null})"},
      {"tags []", Text(ModifyFileTags{.MaterialId = "m", .Tags = json::List<std::string>::Empty()}),
       R"({"material_id":"m","tags":[]})"},
      {"auto-stop, nothing set", Text(UpdateAutoStopConfigRequest{}), "{}"},
      {"auto-stop, off", Text(UpdateAutoStopConfigRequest{.Enabled = false}), R"({"enabled":false})"},
      {"by workspaces, without materials", Text(DeleteMobileProfilesByWorkspacesRequest{.WorkspaceIds = {"w"}}),
       R"({"workspace_ids":["w"]})"},
      {"by workspaces, materials first",
       Text(DeleteMobileProfilesByWorkspacesRequest{.DeleteMaterials = false, .WorkspaceIds = {"w"}}),
       R"({"delete_materials":false,"workspace_ids":["w"]})"},
      {"inactive, a list never set", Text(GetInactiveMobileWorkspacesRequest{}), R"({"workspace_ids":null})"},
      {"inactive, an empty list",
       Text(GetInactiveMobileWorkspacesRequest{.WorkspaceIds = json::List<std::string>::Empty()}),
       R"({"workspace_ids":[]})"},
      {"transfer to the empty workspace", Text(TransferMobileProfilesRequest{.Ids = {"p"}}),
       R"({"ids":["p"],"target_workspace_id":""})"},
  };
  // A mismatch is recorded with its row name and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Kept out of the table above because this encoding has to fail, and the rows there hold
  // finished text.
  UploadFileRequest unreadable;
  unreadable.File.InitFromMultipart(std::make_shared<Part>());
  auto out = json::MarshalJSON(unreadable);
  // A false result means that encoding failed, which is wanted here. ASSERT ends the test if it
  // succeeded, so error() below is not called on a result that holds text.
  ASSERT_FALSE(out) << *out;
  // Searches for the part's message instead of comparing the whole text, so the encoder may add
  // words around it.
  EXPECT_NE(out.error().Text().find("unreadable"), std::string::npos) << out.error().Text();
}

// Separates a key that is missing from one with a bad value. A null file or tags list is reported
// as a missing key, while "%%" fails as base64 and 1 fails by its type.
TEST(PhoneLibraryRequests, Reading) {
  // Failing rows keep their other required keys valid where the value itself is under test. The
  // "kind a number" row has "file":"", which is accepted, so only file_type can cause the error.
  // Rows that end after the input, such as {} for auto-stop, expect no error.
  const Case cases[] = {
      {"file", Rewrite<UploadFileRequest>, R"({"file":"AAEC","file_type":"image"})"},
      {"file null is missing",
       Rewrite<UploadFileRequest>,
       R"({"file":null,"file_type":"image"})",
       {},
       "key 'file' is required"},
      {"no file", Rewrite<UploadFileRequest>, R"({"file_type":"image"})", {}, "key 'file' is required"},
      {"file not base64", Rewrite<UploadFileRequest>, R"({"file":"%%"})", {}, {}, "illegal base64"},
      {"file a number",
       Rewrite<UploadFileRequest>,
       R"({"file":1})",
       {},
       "json: cannot unmarshal number into Go value of type []uint8"},
      {"kind a number", Rewrite<UploadFileRequest>, R"({"file":"","file_type":1})", {}, {}, "expected string"},
      {"list: no page", Rewrite<ListFilesRequest>, R"({"file_type":[1]})", {}, "key 'page' is required"},
      {"list: no page size", Rewrite<ListFilesRequest>, R"({"page":1})", {}, "key 'page_size' is required"},
      {"list: file_type a text",
       Rewrite<ListFilesRequest>,
       R"({"file_type":"1","page":1,"page_size":1})",
       {},
       {},
       "expected ["},
      {"deletion: no ids", Rewrite<FilesDeleteRequest>, "{}", {}, "key 'ids' is required"},
      {"tags: neither key", Rewrite<ModifyFileTags>, "{}", {}, "key 'material_id' is required"},
      {"tags: null against []",
       Rewrite<ModifyFileTags>,
       R"({"material_id":"m","tags":null})",
       {},
       "key 'tags' is required"},
      {"tags: []", Rewrite<ModifyFileTags>, R"({"material_id":"m","tags":[]})"},
      {"auto-stop: {}", Rewrite<UpdateAutoStopConfigRequest>, "{}"},
      {"by workspaces: materials alone",
       Rewrite<DeleteMobileProfilesByWorkspacesRequest>,
       R"({"delete_materials":true})",
       {},
       "key 'workspace_ids' is required"},
      {"inactive: a null element",
       Rewrite<GetInactiveMobileWorkspacesRequest>,
       R"({"workspace_ids":[null]})",
       {},
       {},
       "expected string"},
      {"transfer: neither key", Rewrite<TransferMobileProfilesRequest>, "{}", {}, "key 'ids' is required"},
      {"transfer: no target",
       Rewrite<TransferMobileProfilesRequest>,
       R"({"ids":[]})",
       {},
       "key 'target_workspace_id' is required"},
  };
  structs::testing::RunCases(cases);
}

// Read from JSON, the file keeps what it holds: a part stays (and wins over
// the bytes read), a name stays with the new bytes.
TEST(PhoneLibraryRequests, ReadFileKeepsPartAndName) {
  // The first half covers a File backed by a part, the second a File backed by bytes with a name.
  UploadFileRequest r;
  r.File.InitFromMultipart(std::make_shared<Part>());
  // UnmarshalJSON returns an error, so false means success here, the opposite of the MarshalJSON
  // check in the test above.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"file":"AAEC"})", r));
  EXPECT_EQ(r.File.Filename(), "p.bin");
  // One is the size given by Part; the decoded AAEC would have given three.
  EXPECT_EQ(r.File.FileSize(), 1);
  json::Bytes b;
  EXPECT_EQ(r.File.Bytes(b).Text(), "unreadable");  // the part's content, not the JSON's

  // Starts with one byte of content so that the size check below can show it was replaced by the
  // three decoded bytes.
  UploadFileRequest named{.File = Held("x", "a.png")};
  ASSERT_FALSE(json::UnmarshalJSON(R"({"file":"AAEC"})", named));
  // The JSON carries no name, so this one can only come from before the read.
  EXPECT_EQ(named.File.Filename(), "a.png");
  EXPECT_EQ(named.File.FileSize(), 3);
  ASSERT_FALSE(named.File.Bytes(b));
  // The explicit length keeps the comparison from stopping at the leading zero byte.
  EXPECT_EQ(b.View(), std::string_view("\x00\x01\x02", 3));
}

}  // namespace
}  // namespace tessaro::gen::requests_PHONE
