# Pictures in the shapes other programs write (an animated GIF).
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE LIVEPAGE_AUTHORING_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
# The editor's preview is the LivePage overlay, which the tests drive directly.
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE AppWeb)
