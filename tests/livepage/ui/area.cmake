# The LivePage overlay's tests drive it directly, and a page of the in-app browser's profile beside it.
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE AppWeb Qt6::WebEngineWidgets)
