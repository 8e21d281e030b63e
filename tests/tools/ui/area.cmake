# The MCP servers the client is tried against: the pinned npm peers and the SDK fixture script.
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE
  VOREL_NODE_MODULES_DIR="${CMAKE_SOURCE_DIR}/third_party/node_modules"
  VOREL_MCP_FIXTURE_DIR="${area_dir}/../mcp/servers")
