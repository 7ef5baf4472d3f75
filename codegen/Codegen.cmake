# Runs the generator over the schema and builds the library from its output plus the
# hand-written generic code of each subsystem.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
find_program(VORN_CLANG_FORMAT NAMES clang-format clang-format-14)

set(VORN_SCHEMA_FILES Status AuditStatus VornL3CliConfig AclIntf)
set(VORN_GEN_DIR ${PROJECT_BINARY_DIR}/gen)
set(schema_paths)
set(gen_outputs)
set(type_name_sources)
foreach(f ${VORN_SCHEMA_FILES})
  list(APPEND schema_paths ${PROJECT_SOURCE_DIR}/schema/${f}.toml)
  list(APPEND gen_outputs ${VORN_GEN_DIR}/include/VornL3Unicast/${f}.h
    ${VORN_GEN_DIR}/src/${f}Values.cpp ${VORN_GEN_DIR}/src/${f}Entities.cpp
    ${VORN_GEN_DIR}/src/${f}Registration.cpp ${VORN_GEN_DIR}/src/${f}TypeNames.cpp
    ${VORN_GEN_DIR}/src/${f}Creation.cpp ${VORN_GEN_DIR}/src/${f}AttrLog.cpp
    ${VORN_GEN_DIR}/include/VornL3Unicast/${f}Reflection.h ${VORN_GEN_DIR}/src/${f}Reflection.cpp
    ${VORN_GEN_DIR}/testing/VornL3Unicast/Testing/${f}Recorders.h
    ${VORN_GEN_DIR}/testing/VornL3Unicast/Testing/${f}Registry.h)
  list(APPEND type_name_sources ${VORN_GEN_DIR}/src/${f}TypeNames.cpp)
endforeach()
# The type-name sources hold nothing but the bytes of their section: a sanitizer would pad
# the arrays with its red zones and change the section's layout.
set_source_files_properties(${type_name_sources} PROPERTIES COMPILE_OPTIONS -fno-sanitize=all)
file(GLOB_RECURSE gen_templates CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/*.j2)
list(FILTER gen_templates EXCLUDE REGEX "/build/")
file(GLOB gen_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/codegen/*.py)

add_custom_command(
  OUTPUT ${gen_outputs}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/codegen/vorngen.py
    --root ${PROJECT_SOURCE_DIR} --out ${VORN_GEN_DIR} --clang-format "${VORN_CLANG_FORMAT}"
    ${schema_paths}
  DEPENDS ${schema_paths} ${gen_templates} ${gen_scripts} ${PROJECT_SOURCE_DIR}/.clang-format
  COMMENT "Generating the VornL3Unicast types"
  VERBATIM)
add_custom_target(vorn_generate DEPENDS ${gen_outputs})

set(gen_sources ${gen_outputs})
list(FILTER gen_sources INCLUDE REGEX "\\.cpp$")
file(GLOB lib_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/values/src/*.cpp ${PROJECT_SOURCE_DIR}/entities/src/*.cpp
  ${PROJECT_SOURCE_DIR}/registration/src/*.cpp ${PROJECT_SOURCE_DIR}/attrlog/reader/src/*.cpp
  ${PROJECT_SOURCE_DIR}/attrlog/writer/src/*.cpp ${PROJECT_SOURCE_DIR}/reflection/src/*.cpp)

add_library(VornL3Unicast SHARED ${gen_sources} ${lib_sources})
add_library(VornL3Unicast::VornL3Unicast ALIAS VornL3Unicast)
add_dependencies(VornL3Unicast vorn_generate)
set(lib_include_dirs)
foreach(sub values entities registration attrlog reflection)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${sub}/include)
    target_include_directories(VornL3Unicast PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/${sub}/include>)
    list(APPEND lib_include_dirs ${PROJECT_SOURCE_DIR}/${sub}/include/)
  endif()
endforeach()
target_include_directories(VornL3Unicast PUBLIC $<BUILD_INTERFACE:${VORN_GEN_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(VornL3Unicast PUBLIC orv vornplatform PRIVATE vorn_warnings)
# The runtime keeps the descriptors, their hand-offs and the registrations for the life of the
# process, so the library's code must stay mapped after a dlclose.
target_link_options(VornL3Unicast PRIVATE -Wl,-z,nodelete)
set(VORN_LIB_INCLUDE_DIRS ${lib_include_dirs})
