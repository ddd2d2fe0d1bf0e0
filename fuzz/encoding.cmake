# fuzz_encoding: the first byte picks the encoding, the rest is decoded; the
# output must be valid UTF-8 (and valid UTF-8 input must come back unchanged).
add_executable(fuzz_encoding ${CMAKE_CURRENT_SOURCE_DIR}/encoding_fuzz.cpp)
feedposter_warnings(fuzz_encoding)
target_link_libraries(fuzz_encoding PRIVATE fp_encoding)
target_compile_options(fuzz_encoding PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(fuzz_encoding PRIVATE -fsanitize=fuzzer,address,undefined)
# The library is instrumented for coverage and checked by the sanitizers too.
target_compile_options(fp_encoding PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
