# The crypto tests ask OpenSSL itself whether it is still running when the process exits.
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE OpenSSL::Crypto)
