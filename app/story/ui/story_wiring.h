#pragma once

#include <memory>

namespace vorel {

class AppStores;
class StorySessionRegistry;

// What the story screens are built with, handed on by the composition root: the world's stores
// (held by the sessions a story's generation keeps running) and the stories open in it.
struct StoryWiring {
    std::shared_ptr<AppStores> stores;
    StorySessionRegistry* sessions = nullptr;
};

}  // namespace vorel
