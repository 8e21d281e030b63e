include(${CMAKE_CURRENT_SOURCE_DIR}/roles/data/card_fixtures.cmake)
# The browser's card reading (in the web library) is read against the same cards.
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE AppWeb)
