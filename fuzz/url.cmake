# fuzz_url: parse -> href -> re-parse gives the same href, with and without a base.
add_executable(fuzz_url ${CMAKE_CURRENT_SOURCE_DIR}/url_fuzz.cpp)
feedposter_warnings(fuzz_url)
target_link_libraries(fuzz_url PRIVATE fp_url)
target_compile_options(fuzz_url PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(fuzz_url PRIVATE -fsanitize=fuzzer,address,undefined)
# The library is instrumented for coverage and checked by the sanitizers too.
target_compile_options(fp_url PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
