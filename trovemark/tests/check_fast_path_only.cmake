# cmake -DNM=<nm> -DLIBRARY=<libtrovemark.so or trovemark.dll> -P check_fast_path_only.cmake
# The shipped library holds the fast path only: none of the reference
# matcher's stages (trovemark/reference) is compiled or linked into it. Read
# from the full symbol table, so the library must not be stripped: the fast
# path's own functions must show.
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
foreach(present "trovemark::MatchTemplates(" "trovemark::ScoreCandidate(" "trovemark::FindAnchorCandidates(")
  string(FIND "${out}" "${present}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no ${present} in the symbols of ${LIBRARY}: stripped, or not the matcher")
  endif()
endforeach()
set(reference_stages TransformMinutiae BuildPolarList PairMinutiae SumPairScores UnpairedPenalty
  SortNeighbourRows BuildDirectionIndex NeighbourhoodSimilarity CombineCandidates)
string(REPLACE ";" "|" stages "${reference_stages}")
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line ${lines})
  if(line MATCHES "reference::|::Alignment[ &]|[: ](${stages})\\(")
    list(APPEND found "${line}")
  endif()
endforeach()
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "reference stages in ${LIBRARY}:\n  ${found}")
endif()
message(STATUS "${LIBRARY}: the fast path only")
