# The settings file: the INI document component and the load/save of the twelve keys.
add_library(ventrik_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ini_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
)
target_include_directories(ventrik_settings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ventrik_settings PUBLIC ventrik_state ventrik_platform)
