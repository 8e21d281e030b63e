#pragma once

// A model service whose one streamed answer a benchmark feeds by hand, piece by piece.
#include "ai/ai_service.h"
#include "ai/ai_stream.h"

#include <memory>

namespace vorel::bench {

class HandFedService final : public AIService {
public:
    // The producer of the last stream asked for.
    std::shared_ptr<AIStreamChannel> channel;
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
    AIStream createChatCompletionStream(AIChatRequest) override {
        auto [stream, producer] = AIStream::create();
        channel = producer;
        return std::move(stream);
    }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList{}; }
    void dispose() override {}
};

}  // namespace vorel::bench
