# Files in the shapes other programs write, shared with the service tests.
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE WORLDINFO_UI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/../data")
