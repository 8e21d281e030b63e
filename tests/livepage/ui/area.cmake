# The LivePage overlay's tests drive it directly.
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE AppWeb)
