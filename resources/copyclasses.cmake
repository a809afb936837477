# Copies the class pages (class_*.xml) that doxygen wrote in FROM into TO.
file(GLOB pages ${FROM}/class_*.xml)
file(MAKE_DIRECTORY ${TO})
file(COPY ${pages} DESTINATION ${TO})
