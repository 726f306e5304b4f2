# Every product and sum must round on its own in the documented order. The
# sources pin that themselves (src/exact_math.hpp); these options go after any
# flags the user passes (target options follow
# CMAKE_<LANG>_FLAGS on the command line), so -O3 -march=native or -Ofast
# cannot turn on contraction into fused multiply-adds or reassociation.
function(morvane_exact_math target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise /fp:contract-)
  else()
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
    # The sources need not guard against a later -ffp-contract=fast.
    target_compile_definitions(${target} PRIVATE MORVANE_CONTRACT_OFF_LAST)
  endif()
endfunction()
