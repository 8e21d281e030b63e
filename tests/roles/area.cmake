include(${CMAKE_CURRENT_SOURCE_DIR}/roles/data/card_fixtures.cmake)
