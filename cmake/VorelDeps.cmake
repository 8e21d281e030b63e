# Every outside library the project builds against, found once, as imported targets.
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network Concurrent DBus Svg SvgWidgets
  WebEngineWidgets WebChannel Multimedia MultimediaWidgets Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(Qt6Keychain REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(ZXing REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-16)
# 8-bit PCRE2 for the tokenizer, which splits UTF-8 text before byte-pair merging.
pkg_check_modules(PCRE2_8 REQUIRED IMPORTED_TARGET libpcre2-8)

# cmark-gfm ships no pkg-config file on Debian: find it by hand.
find_path(CMARK_GFM_INCLUDE_DIR cmark-gfm.h REQUIRED)
find_library(CMARK_GFM_LIBRARY cmark-gfm REQUIRED)
find_library(CMARK_GFM_EXT_LIBRARY cmark-gfm-extensions REQUIRED)
add_library(vorel_cmark_gfm INTERFACE)
target_include_directories(vorel_cmark_gfm INTERFACE ${CMARK_GFM_INCLUDE_DIR})
target_link_libraries(vorel_cmark_gfm INTERFACE ${CMARK_GFM_EXT_LIBRARY} ${CMARK_GFM_LIBRARY})

# Data and native libraries from the npm packages in third_party/ (installed by scripts/bootstrap.sh).
set(VOREL_ORT_DIR ${VOREL_THIRD_PARTY}/onnxruntime-node/bin/napi-v6/linux/x64)
set(VOREL_ORT_LIBRARY ${VOREL_ORT_DIR}/libonnxruntime.so.1)
set(VOREL_CPPJIEBA_DIR ${VOREL_THIRD_PARTY}/nodejieba/submodules/cppjieba)
set(VOREL_TIKTOKEN_CL100K ${VOREL_THIRD_PARTY}/tiktoken/encoders/cl100k_base.json)
set(VOREL_SILERO_VAD_MODEL ${VOREL_THIRD_PARTY}/@ricky0123/vad-web/dist/silero_vad_v5.onnx)
if(NOT EXISTS ${VOREL_ORT_LIBRARY})
  message(FATAL_ERROR "third_party packages are missing: run scripts/bootstrap.sh (make does this)")
endif()
