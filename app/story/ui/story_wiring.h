#pragma once

#include "storage/storage_service.h"

namespace vorel {

class StorySessionRegistry;

// What the story screens are built with, handed on by the composition root: the world's record
// store and the stories open in it.
struct StoryWiring {
    StorageService storage;
    StorySessionRegistry* sessions = nullptr;
};

}  // namespace vorel
