# The look program of scripts/ui-look (CVD_LOOK=ON; CI does not build it):
# every look file of the application and the platform's UI libraries,
# the generated list that calls their AddLooks_ functions, and the main that
# grabs each scene. Look files may use what their library's tests use, so
# the program links every UI and application library, the test doubles
# of the data sets and the test ODBC data source.
file(GLOB look_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/ui/*/look/*.cpp
  ${PROJECT_SOURCE_DIR}/app/*/look/*.cpp
  ${PROJECT_SOURCE_DIR}/app/*/*/look/*.cpp)
# The program's own main lives in a look folder too.
list(REMOVE_ITEM look_sources ${PROJECT_SOURCE_DIR}/platform/ui/testing/look/look_main.cpp)
list(SORT look_sources)

set(look_declarations "")
set(look_calls "")
foreach(source IN LISTS look_sources)
  get_filename_component(stem ${source} NAME_WE)
  string(MAKE_C_IDENTIFIER ${stem} id)
  string(APPEND look_declarations "void AddLooks_${id}(cvd::ui::look::TLookBook& book);\n")
  string(APPEND look_calls "  AddLooks_${id}(book);\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/look/look_list.cpp CONTENT
"// Written by cmake/CvdLook.cmake: the look files of this build, in path order.
#include \"platform/ui/testing/look_book.h\"

namespace cvd::ui::look {
@look_declarations@}  // namespace cvd::ui::look

void CvdAddAllLooks(cvd::ui::look::TLookBook& book) {
  using namespace cvd::ui::look;
@look_calls@}
" @ONLY)

add_executable(cvd_look ${PROJECT_SOURCE_DIR}/platform/ui/testing/look/look_main.cpp
  ${CMAKE_BINARY_DIR}/look/look_list.cpp ${look_sources})
target_include_directories(cvd_look PRIVATE ${PROJECT_SOURCE_DIR})
get_property(layer_map GLOBAL PROPERTY CVD_LAYER_MAP)
string(REPLACE "\n" ";" layer_lines "${layer_map}")
set(look_libraries "")
foreach(line IN LISTS layer_lines)
  string(REGEX MATCH "^[^\t]+" name "${line}")
  if(name MATCHES "^cvd_(ui|app)_" OR name STREQUAL "cvd_db_testing" OR name STREQUAL "cvd_data_components_testing"
     OR name STREQUAL "cvd_odbc_testing")
    if(TARGET ${name})
      get_target_property(type ${name} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        list(APPEND look_libraries ${name})
      endif()
    endif()
  endif()
endforeach()
target_link_libraries(cvd_look PRIVATE ${look_libraries} Qt6::Widgets)
set_target_properties(cvd_look PROPERTIES AUTOMOC OFF)
# The runtime frame's scene opens the sample the target "test_sample" builds.
target_compile_definitions(cvd_look PRIVATE CVD_LOOK_SAMPLE_DIR="${CMAKE_BINARY_DIR}/test-sample/Beispiel")
