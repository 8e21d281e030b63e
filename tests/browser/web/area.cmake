# The browser's page tests drive its web view directly.
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE AppWeb Qt6::WebEngineWidgets Qt6::WebChannel)
