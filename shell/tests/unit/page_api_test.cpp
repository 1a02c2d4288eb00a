// The page client's generator: each described type's TypeScript, arguments against results,
// and the remote entry point holding only what remote pages may call.
#include "page_api.hpp"

#include <gtest/gtest.h>

namespace {

using page_api::Json;

TEST(PageApi, TypesAsArgumentsAndAsResults) {
  const Json options = Json::parse(R"({"object":"Options","fields":[{"key":"id","type":{"nullable":"string"}},
      {"key":"items","type":{"array":{"handle":"menu"}}}]})");
  const struct {
    Json type;
    bool input;
    std::string ts;
    std::string declared;  // what the declarations hold afterwards
  } cases[] = {
      {"string", true, "string", ""},
      {"integer", false, "number", ""},
      {"json", false, "unknown", ""},
      {"bytes", true, "number[]", ""},
      {Json::parse(R"({"array":{"nullable":"number"}})"), false, "(number | null)[]", ""},
      {Json::parse(R"({"channel":"bytes"})"), true, "Channel<number[]>", ""},
      {Json::parse(R"({"handle":"tray icon"})"), true, "Rid<\"tray icon\">", ""},
      {Json::parse(R"({"ts":"{ x: number }"})"), true, "{ x: number }", ""},
      {Json::parse(R"({"name":"Point","ts":"{ x: number }"})"), true, "Point", "export type Point = { x: number };\n"},
      // An argument's members may be left out; a result's are always there.
      {options, true, "Options", "export interface Options {\n  id?: string | null;\n  items?: Rid<\"menu\">[];\n}\n"},
      {options, false, "Options", "export interface Options {\n  id: string | null;\n  items: Rid<\"menu\">[];\n}\n"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> declarations;
    EXPECT_EQ(page_api::typescript(c.type, c.input, declarations), c.ts) << c.type.dump();
    std::string declared;
    for (const auto& [name, text] : declarations) declared += text;
    EXPECT_EQ(declared, c.declared) << c.type.dump();
  }
  std::map<std::string, std::string> declarations;
  EXPECT_THROW(page_api::typescript("float", true, declarations), std::runtime_error);
}

TEST(PageApi, TheRemoteEntryPointHoldsOnlyRemoteCommands) {
  const auto model = Json::parse(R"({"name":"Demo","version":"1.2.3","commands":[
      {"name":"start_remote_tap","client":"remoteTap.start","remote":true,
       "params":[{"key":"targetId","type":{"nullable":"string"},"optional":true},
                 {"key":"onFrames","type":{"channel":"bytes"},"optional":false}],"result":"null"},
      {"name":"plugin:app|name","client":"app.name","remote":false,"params":[],"result":"string"}]})");
  const auto files = page_api::emit(model, "demo-page-api");
  EXPECT_EQ(Json::parse(files.at("package.json"))["version"], "1.2.3");
  const auto& remote_js = files.at("remote.js");
  EXPECT_NE(remote_js.find(R"("start": (args) => invoke("start_remote_tap", args),)"), std::string::npos) << remote_js;
  EXPECT_EQ(remote_js.find("plugin:app|name"), std::string::npos) << remote_js;
  EXPECT_NE(files.at("index.js").find(R"("name": () => invoke("plugin:app|name"),)"), std::string::npos);
  EXPECT_NE(files.at("remote.d.ts").find(
                "readonly start: (args: { targetId?: string | null; onFrames: Channel<number[]>; }) => Promise<null>;"),
            std::string::npos)
      << files.at("remote.d.ts");
  EXPECT_EQ(files.at("remote.d.ts").find("declare const app"), std::string::npos);
}

}  // namespace
