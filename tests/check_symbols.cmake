# Checks the shared library's dynamic symbol table.
#   CHECK=exports  it exports soft, lasso and Wlasso and nothing else
#   CHECK=imports  it imports no function at all, so it cannot reach an
#                  allocator, a lock or a printer
# Run as: cmake -DNM=... -DLIB=... -DCHECK=... -P check_symbols.cmake
if(CHECK STREQUAL "exports")
  execute_process(COMMAND "${NM}" -D --defined-only "${LIB}"
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIB}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  if(NOT names STREQUAL "Wlasso;lasso;soft")
    message(FATAL_ERROR "exported: ${names}; expected exactly soft, lasso, Wlasso")
  endif()
elseif(CHECK STREQUAL "imports")
  execute_process(COMMAND "${NM}" -D --undefined-only "${LIB}"
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  # Weak references from the C runtime's start files ("w") resolve to nothing.
  string(REGEX MATCHALL " U [^\n]+" strong "${out}")
  if(NOT rc EQUAL 0 OR strong)
    message(FATAL_ERROR "the library imports:${strong}")
  endif()
else()
  message(FATAL_ERROR "CHECK must be exports or imports")
endif()
