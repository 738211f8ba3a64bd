# The package icons (build/icons/), drawn by the same code as the window icon, and the desktop's
# icon theme tree (build/icons/hicolor/) that the install puts under share/icons/hicolor/.
add_executable(zelmar_make_icons
  ${CMAKE_SOURCE_DIR}/tools/make_icons.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/app_icon.cpp)
target_include_directories(zelmar_make_icons PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(zelmar_make_icons PRIVATE ${ZELMAR_WARNINGS})
set_target_properties(zelmar_make_icons PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# The icon's name in the theme is the application identifier, as the desktop entry names it.
set(ZELMAR_APP_ID com.morvalintex.zelmar-zevuruvov)
set(ZELMAR_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(ZELMAR_ICON_THEME_DIR ${ZELMAR_ICON_DIR}/hicolor)
# Keep in step with kThemeSizes of tools/make_icons.cpp.
set(ZELMAR_ICON_THEME_SIZES 16 24 32 48 64 128 256)
set(ZELMAR_ICON_FILES)
foreach(name IN ITEMS 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico)
  list(APPEND ZELMAR_ICON_FILES ${ZELMAR_ICON_DIR}/${name})
endforeach()
foreach(size IN LISTS ZELMAR_ICON_THEME_SIZES)
  list(APPEND ZELMAR_ICON_FILES ${ZELMAR_ICON_THEME_DIR}/${size}x${size}/apps/${ZELMAR_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${ZELMAR_ICON_FILES}
  COMMAND zelmar_make_icons ${ZELMAR_ICON_DIR} ${ZELMAR_ICON_THEME_DIR} ${ZELMAR_APP_ID}
  DEPENDS zelmar_make_icons
  COMMENT "Drawing the package icons"
  VERBATIM)
add_custom_target(zelmar_icons ALL DEPENDS ${ZELMAR_ICON_FILES})
