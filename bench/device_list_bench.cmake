# The device list benchmark (build the default preset, run nex_device_list_bench).
find_package(benchmark REQUIRED)
add_executable(nex_device_list_bench ${CMAKE_CURRENT_LIST_DIR}/device_list_bench.cpp)
target_link_libraries(nex_device_list_bench PRIVATE nex_sdk benchmark::benchmark)
