# Pictures in the shapes other programs write (an animated GIF).
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE LIVEPAGE_AUTHORING_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
