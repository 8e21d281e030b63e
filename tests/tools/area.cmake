# The pages the web-page tool is tried on.
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE VOREL_TOOLS_DATA_DIR="${area_dir}/data")
