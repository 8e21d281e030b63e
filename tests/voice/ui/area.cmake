# The same recorded audio, models and runtime as the voice tests.
include(${CMAKE_CURRENT_LIST_DIR}/../area.cmake)
