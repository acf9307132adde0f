# The one-pass file-hash benchmark (scripts: build the default preset, run nex_file_hash_bench).
find_package(benchmark REQUIRED)
add_executable(nex_file_hash_bench ${CMAKE_CURRENT_LIST_DIR}/file_hash_bench.cpp)
target_link_libraries(nex_file_hash_bench PRIVATE nex_sdk benchmark::benchmark)
