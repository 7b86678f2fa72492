# Product tests: the GenApi schema for xmllint (the shared folder sits beside
# the repository), the built producer for the consumer-side tests.
# (A worktree one level further down finds it two levels up.)
set(QTL_GENAPI_SCHEMA "${PROJECT_SOURCE_DIR}/../shared/genapi/GenApiSchema_Version_1_1.xsd")
if(NOT EXISTS ${QTL_GENAPI_SCHEMA} AND EXISTS "${PROJECT_SOURCE_DIR}/../../shared/genapi/GenApiSchema_Version_1_1.xsd")
  set(QTL_GENAPI_SCHEMA "${PROJECT_SOURCE_DIR}/../../shared/genapi/GenApiSchema_Version_1_1.xsd")
endif()
foreach(t product_tests product_mt_tests)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE
      QTL_GENAPI_SCHEMA="${QTL_GENAPI_SCHEMA}"
      QTL_CTI_PATH="$<TARGET_FILE:QuelmarTL>")
    target_link_libraries(${t} PRIVATE tinyxml2::tinyxml2 OpenSSL::Crypto ${CMAKE_DL_LIBS})
    add_dependencies(${t} QuelmarTL)
  endif()
endforeach()
