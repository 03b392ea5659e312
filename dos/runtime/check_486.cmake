# Fails when the 32-bit program holds an instruction a 486 lacks: cmov,
# fcmov, fcomi/fucomi, endbr (CET), ud2, or any MMX or SSE register outside
# the MMX paths. A library built for a later processor slips in this way,
# and DOSBox, like a 486, stops at it with an invalid-opcode exception.
#   cmake -DELF=program.elf -DOBJDUMP=objdump -P check_486.cmake
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot disassemble ${ELF}")
endif()
# The MMX paths (functions of namespace mmx, the *_mmx.cpp files) run only
# where CPUID reports MMX: their instructions do not count.
string(REGEX REPLACE "\n[0-9a-f]+ <[^>\n]*mmx[^>\n]*>:(\n[^\n]+)*" "\n" listing "${listing}")
string(REGEX MATCHALL "\n[ ]*[0-9a-f]+:\t(cmov[a-z]+|fcmov[a-z]+|fu?comip?|endbr32|endbr64|ud2)[^\n]*|\n[^\n]*%[xy]?mm[0-9][^\n]*"
       found "${listing}")
list(LENGTH found count)
if(count GREATER 0)
  list(GET found 0 first)
  string(STRIP "${first}" first)
  message(FATAL_ERROR "${ELF}: ${count} instructions a 486 does not have, the first: ${first}")
endif()
