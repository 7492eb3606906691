# qv_subsystem_library(NAME DIR [DIR...]): a static library of every .cpp in
# the folders (not recursing), leaving out each folder's main.cpp (a
# program's entry point), or an interface library while they have none yet.
function(qv_subsystem_library name)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(FILTER found EXCLUDE REGEX "/main\\.cpp$")
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

function(_qv_scope out name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(${out} INTERFACE PARENT_SCOPE)
  else()
    set(${out} PUBLIC PARENT_SCOPE)
  endif()
endfunction()

# Links a subsystem library whether or not it has sources yet.
function(qv_link name)
  _qv_scope(scope ${name})
  target_link_libraries(${name} ${scope} ${ARGN})
endfunction()

function(qv_definitions name)
  _qv_scope(scope ${name})
  target_compile_definitions(${name} ${scope} ${ARGN})
endfunction()

function(qv_include_directories name)
  _qv_scope(scope ${name})
  target_include_directories(${name} ${scope} ${ARGN})
endfunction()
