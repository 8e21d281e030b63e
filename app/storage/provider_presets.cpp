/*
 * Builds the fixed list of service presets in code and looks one up by id. providers() runs
 * buildProviders() on the first call and keeps the array in a static; find() walks that same array
 * and answers a pointer into it. Each preset is filled in a local object and then moved to the end
 * of the array, so the order of the blocks is the order callers see. Apart from the interface
 * language, the data is constant.
 */
#include "storage/provider_presets.h"

#include "core/l10n.h"

namespace vorel {

namespace {

// Order and repeated names are kept as given, so the first name here is the first one a reader of
// "models" gets.
Json models(std::initializer_list<const char*> names) {
    Json list = Json::array();
    for (const char* n : names) list.push_back(n);
    return list;
}

// Every preset sets id, name, apiSpec, models, apiBaseUrl, keyApplyUrl, keyApplyText and
// chatModel. The other keys differ: coze has no "embeddingModel" and siliconflow alone has
// "visionModel", so a reader must allow for a missing key.
Json buildProviders() {
    const bool zh = isChineseLocale();
    // Returns a std::string of its own, which the presets can copy. The language is read once
    // above, so all labels of a build agree.
    auto text = [zh](const char* cn, const char* en) { return std::string(zh ? cn : en); };
    const std::string applyKey = text("申请API密钥", "Apply Key");
    // The trailing underscore is needed because `register` is a reserved word in C++.
    const std::string register_ = text("注册送Token", "Register and get token");
    const std::string download = text("下载安装", "Download");

    Json list = Json::array();

    Json gemini;
    gemini["id"] = "gemini";
    gemini["name"] = "Gemini";
    gemini["apiSpec"] = "gemini";
    gemini["models"] =
        models({"gemini-2.0-flash", "gemini-2.0-flash-exp", "gemini-2.0-flash-lite",
                "gemini-2.0-flash-lite-preview-02-05", "gemini-2.5-pro-preview-03-25", "gemini-2.5-pro-exp-03-25"});
    gemini["apiBaseUrl"] = "https://generativelanguage.googleapis.com/v1beta";
    gemini["keyApplyUrl"] = "https://aistudio.google.com/app/apikey";
    gemini["keyApplyText"] = applyKey;
    gemini["chatModel"] = "gemini-2.0-flash-exp";
    gemini["speechModel"] = "";
    gemini["embeddingModel"] = "";
    gemini["imageModel"] = "imagen-3.0-generate-002";
    // Set every key before this move: afterwards the array owns the data, and an assignment to the
    // local would not reach it.
    list.push_back(std::move(gemini));

    Json silicon;
    silicon["id"] = "siliconflow";
    silicon["name"] = text("硅基流动", "SiliconFlow");
    // apiSpec is the protocol, not the vendor. Seven of the ten presets use "openai" and differ in
    // base URL and models, while gemini, claude and coze have values of their own.
    silicon["apiSpec"] = "openai";
    silicon["models"] =
        models({"deepseek-ai/DeepSeek-R1", "deepseek-ai/DeepSeek-V3", "deepseek-ai/DeepSeek-V2.5",
                "Qwen/Qwen2.5-32B-Instruct", "Qwen/Qwen2.5-72B-Instruct-128K", "Qwen/Qwen2.5-14B-Instruct",
                "Qwen/Qwen2.5-7B-Instruct", "Qwen/Qwen2.5-Coder-32B-Instruct", "Qwen/Qwen2.5-Coder-7B-Instruct",
                "Pro/deepseek-ai/DeepSeek-R1", "Pro/deepseek-ai/DeepSeek-V3"});
    silicon["apiBaseUrl"] = "https://api.siliconflow.cn/v1";
    silicon["keyApplyUrl"] = "https://cloud.siliconflow.cn/account/ak";
    silicon["keyApplyText"] = register_;
    silicon["chatModel"] = "deepseek-ai/DeepSeek-V3";
    silicon["visionModel"] = "Qwen/Qwen2.5-VL-72B-Instruct";
    silicon["embeddingModel"] = "BAAI/bge-m3";
    silicon["speechModel"] = "FunAudioLLM/CosyVoice2-0.5B";
    silicon["speechModelParams"] = "voice=FunAudioLLM/CosyVoice2-0.5B:diana";
    silicon["imageModel"] = "Qwen/Qwen-Image";
    silicon["asrModel"] = "FunAudioLLM/SenseVoiceSmall";
    silicon["area"] = "cn";
    list.push_back(std::move(silicon));

    Json deepseek;
    deepseek["id"] = "deepseek";
    deepseek["name"] = text("DeepSeek·深度探索", "DeepSeek·Official");
    deepseek["apiSpec"] = "openai";
    deepseek["models"] = models({"deepseek-chat", "deepseek-reasoner"});
    deepseek["apiBaseUrl"] = "https://api.deepseek.com/v1";
    deepseek["keyApplyUrl"] = "https://platform.deepseek.com/api_keys";
    deepseek["keyApplyText"] = applyKey;
    deepseek["chatModel"] = "deepseek-chat";
    deepseek["embeddingModel"] = "";
    deepseek["embeddingApiUrl"] = "";
    deepseek["area"] = "cn";
    list.push_back(std::move(deepseek));

    Json volc;
    // This id has to differ from "deepseek" above: find() stops at the first match, so a second
    // preset with the same id could not be reached.
    volc["id"] = "volcengine-deepseek";
    volc["name"] = text("DeepSeek·火山引擎", "DeepSeek·Volcengine");
    volc["apiSpec"] = "openai";
    volc["models"] = models({"deepseek-v3-241226", "deepseek-r1-250120"});
    volc["apiBaseUrl"] = "https://ark.cn-beijing.volces.com/api/v3";
    volc["keyApplyUrl"] = "https://console.volcengine.com/ark";
    volc["keyApplyText"] = register_;
    volc["chatModel"] = "deepseek-v3-241226";
    volc["embeddingModel"] = "";
    volc["embeddingApiUrl"] = "";
    volc["area"] = "cn";
    list.push_back(std::move(volc));

    Json openai;
    openai["id"] = "openai";
    openai["name"] = "OpenAI";
    openai["apiSpec"] = "openai";
    openai["models"] = models({"gpt-4o-mini", "gpt-4o", "o1-mini", "o3-mini"});
    openai["apiBaseUrl"] = "https://api.openai.com/v1";
    openai["keyApplyUrl"] = "https://platform.openai.com/api-keys";
    openai["keyApplyText"] = applyKey;
    openai["chatModel"] = "gpt-4o-mini";
    openai["embeddingModel"] = "text-embedding-ada-002";
    openai["embeddingApiUrl"] = "";
    openai["speechModelParams"] = "voice=alloy";
    openai["speechModel"] = "tts-1";
    openai["asrModel"] = "whisper-1";
    openai["imageModel"] = "dall-e-3";
    list.push_back(std::move(openai));

    Json claude;
    claude["id"] = "claude";
    claude["name"] = "Claude";
    claude["apiSpec"] = "claude";
    claude["models"] = models({"claude-3-5-sonnet-latest", "claude-3-7-sonnet-latest"});
    claude["apiBaseUrl"] = "https://api.anthropic.com/v1";
    claude["keyApplyUrl"] = "https://console.anthropic.com/settings/keys";
    claude["keyApplyText"] = applyKey;
    claude["chatModel"] = "claude-3-5-sonnet-latest";
    claude["embeddingModel"] = "";
    claude["embeddingApiUrl"] = "";
    list.push_back(std::move(claude));

    Json router;
    // Lookups compare the whole text, so callers must pass the id exactly as it is written here.
    router["id"] = "openerouter";
    router["name"] = "OpenRouter";
    router["apiSpec"] = "openai";
    router["models"] =
        models({"google/gemini-2.0-pro-exp-02-05:free", "qwen/qwq-32b:free", "deepseek/deepseek-r1:free",
                "qwen/qwq-32b:free", "deepseek/deepseek-r1", "deepseek/deepseek-chat", "google/gemini-2.0-flash-001",
                "anthropic/claude-3.5-sonnet", "anthropic/claude-3.7-sonnet", "openai/gpt-4o-mini",
                "microsoft/wizardlm-2-8x22b", "gryphe/mythomax-l2-13b", "mistralai/mistral-small-24b-instruct-2501",
                "nousresearch/hermes-3-llama-3.1-405b", "meta-llama/llama-3.1-70b-instruct"});
    router["apiBaseUrl"] = "https://openrouter.ai/api/v1";
    router["keyApplyUrl"] = "https://openrouter.ai/settings/keys";
    router["keyApplyText"] = applyKey;
    router["chatModel"] = "google/gemini-2.0-flash-001";
    router["embeddingModel"] = "";
    router["embeddingApiUrl"] = "";
    list.push_back(std::move(router));

    Json coze;
    coze["id"] = "coze";
    coze["name"] = "Coze";
    coze["apiSpec"] = "coze";
    coze["models"] = models({"bot"});
    // This address includes the chat path itself, whereas the other presets stop at the version
    // segment, such as "/v1".
    coze["apiBaseUrl"] = "https://api.coze.cn/v3/chat";
    coze["keyApplyUrl"] = "https://www.coze.cn/open/oauth/pats";
    coze["keyApplyText"] = text("创建", "Create");
    coze["chatModel"] = "botid";
    coze["area"] = "cn";
    list.push_back(std::move(coze));

    Json ollama;
    ollama["id"] = "ollama";
    ollama["name"] = "Ollama";
    ollama["apiSpec"] = "openai";
    ollama["models"] = models({"qwen2.5"});
    // The part in angle brackets is a placeholder the user replaces with the address of the
    // computer running the server; the port and path stay. No key is applied for here, so the link
    // and its label lead to the download page.
    ollama["apiBaseUrl"] = text("http://<改成电脑的IP>:11434/v1", "http://<YourComputerIP>:11434/v1");
    ollama["keyApplyUrl"] = "https://ollama.com/download";
    ollama["keyApplyText"] = download;
    ollama["chatModel"] = "qwen2.5";
    ollama["embeddingModel"] = "bge-m3";
    ollama["area"] = "cn";
    list.push_back(std::move(ollama));

    Json lmstudio;
    lmstudio["id"] = "lmstudio";
    lmstudio["name"] = "LM Studio";
    lmstudio["apiSpec"] = "openai";
    lmstudio["models"] = models({"qwen2.5-7b-1m"});
    lmstudio["apiBaseUrl"] = text("http://<改成电脑的IP>:1234/v1", "http://<YourComputerIP>:1234/v1");
    lmstudio["keyApplyUrl"] = "https://lmstudio.ai/download";
    lmstudio["keyApplyText"] = download;
    lmstudio["chatModel"] = "qwen2.5-7b-1m";
    lmstudio["embeddingModel"] = "";
    lmstudio["area"] = "cn";
    list.push_back(std::move(lmstudio));

    return list;
}

}  // namespace

// The static is initialised once even when several threads make the first call, and it lives until
// the program ends, so references into it stay valid.
const Json& ApiProvider::providers() {
    static const Json list = buildProviders();
    return list;
}

// Scans the list from the front, comparing the UTF-8 text of the id with case counted. A preset
// without an id would compare as an empty text instead of failing.
const Json* ApiProvider::find(const QString& id) {
    const std::string key = toStd(id);
    // `p` must stay a reference: its address is returned, and the address of a loop copy would
    // dangle.
    for (const auto& p : providers())
        if (p.value("id", std::string()) == key) return &p;
    return nullptr;
}

}  // namespace vorel
