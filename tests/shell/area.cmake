# The background task's headless run is tested on the real executable.
add_dependencies(${VOREL_TEST_TARGET} vorel)
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE VOREL_EXECUTABLE="$<TARGET_FILE:vorel>")
