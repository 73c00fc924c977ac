# ccache, set up so that a fresh clone of the tree, wherever it lies, hits the results of another:
# base_dir hashes the paths under the repository relative to the build folder, and the debug
# information names the repository "." (otherwise ccache hashes the build folder's path into
# every object with debug information). The sloppiness lets the precompiled headers, which are
# made anew in every build folder, be hashed by content rather than by time. Qt Test defines the
# test's source and build folders for QFINDTESTDATA, which no test of ours uses: those two
# definitions are left out of the hash, or no test object would ever hit in another clone.
get_filename_component(NIMBO_REPOSITORY "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)
find_program(NIMBO_CCACHE ccache)
if(NIMBO_CCACHE)
  set(NIMBO_CCACHE_LAUNCHER env "CCACHE_BASEDIR=${NIMBO_REPOSITORY}"
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_IGNOREOPTIONS=-DQT_TESTCASE_SOURCEDIR=* -DQT_TESTCASE_BUILDDIR=*"
      "${NIMBO_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${NIMBO_CCACHE_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${NIMBO_CCACHE_LAUNCHER})
  add_compile_options("-fdebug-prefix-map=${NIMBO_REPOSITORY}=.")
endif()
