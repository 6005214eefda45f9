#include "openapi/gen/structs/extension.h"

#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::structs {
namespace {

using testing::Case;
using testing::Rewrite;

TEST(ExtensionRecords, CapturedTexts) {
  const Case cases[] = {
      {"object metadata without an extension", Rewrite<ObjectMetaInfo>, "{}"},
      {"a null extension is none; unknown keys are dropped", Rewrite<ObjectMetaInfo>,
       R"({"extension":null,"icon":"x.png"})", "{}"},
      {"core build keys reported in order",
       Rewrite<BrowserCoreMain>,
       R"({"browser_type":"verdin","os_type":"linux"})",
       {},
       "key 'major_version' is required"},
      {"object metadata with an extension", Rewrite<ObjectMetaInfo>,
       R"({"extension":{"version":"1.0","name":"A","browser_type":"verdin"}})",
       R"({"extension":{"browser_type":"verdin","name":"A","version":"1.0"}})"},
      {"an extension without a version",
       Rewrite<ObjectMetaInfo>,
       R"({"extension":{"browser_type":"verdin","name":"A"}})",
       {},
       "key 'version' is required"},
      {"a listed extension without an id starts with its name", Rewrite<BrowserExtension>,
       R"({"name":"Blocker","store":"chrome","url":"https://store.example/x"})"},
      {"a listed extension with an id", Rewrite<BrowserExtension>,
       R"({"id":"abc","name":"Blocker","store":"chrome","url":"https://store.example/x"})"},
      {"a listed extension needs its store",
       Rewrite<BrowserExtension>,
       R"({"name":"n","url":"u"})",
       {},
       "key 'store' is required"},
      {"core build", Rewrite<BrowserCoreMain>,
       R"({"browser_type":"tarsier","major_version":128,"minor_version":"0.3","os_type":"linux_amd64"})"},
      {"a numeric minor version fails",
       Rewrite<BrowserCoreMain>,
       R"({"browser_type":"tarsier","major_version":128,"minor_version":3,"os_type":"linux"})",
       {},
       {},
       "expected string"},
  };
  testing::RunCases(cases);
}

TEST(ExtensionRecords, ObjectMetadataTravelsAsText) {
  ObjectMetaInfo m;
  m.Extension = ExtensionMetaInfo{.BrowserType = "verdin", .Name = "A&B", .Version = "1.0"};
  auto text = json::Marshal(m);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, R"({"extension":{"browser_type":"verdin","name":"A\u0026B","version":"1.0"}})");
}

}  // namespace
}  // namespace tessaro::gen::structs
