// Planted: a service area including a header of an area above it.
#include "chat/session.h"
