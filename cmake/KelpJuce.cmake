# One static JUCE library compiled once; every KELP target links it and sees the same flags.
set(KELP_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils
    juce_dsp)

pkg_check_modules(KELP_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
find_library(KELP_FFTW3F fftw3f REQUIRED)

add_library(kelp_juce STATIC)
foreach(module ${KELP_JUCE_MODULES})
    target_link_libraries(kelp_juce PRIVATE juce::${module})
endforeach()

set(KELP_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_DSP_USE_STATIC_FFTW=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    $<$<CONFIG:Debug>:DEBUG=1>
    $<$<CONFIG:Debug>:_DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
foreach(module ${KELP_JUCE_MODULES})
    list(APPEND KELP_JUCE_DEFINITIONS JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_compile_definitions(kelp_juce PUBLIC ${KELP_JUCE_DEFINITIONS})

# The fst forwarding headers come ahead of /usr/include, for the JUCE library only.
target_include_directories(kelp_juce BEFORE PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fst-include)
# The VST2 host would log every load on standard error, burying KELP's own refusal lines there.
target_compile_definitions(kelp_juce PRIVATE VST_LOGGING=0)
target_include_directories(kelp_juce SYSTEM INTERFACE ${JUCE_MODULES_DIR} /usr/share/juce/modules)
target_compile_options(kelp_juce PRIVATE -w)
target_link_libraries(kelp_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS PkgConfig::KELP_CODECS ${KELP_FFTW3F} Threads::Threads ${CMAKE_DL_LIBS})

# JUCE's FLAC decoder shifts negative samples left, which UBSan reports on every FLAC file. In the
# sanitizer build that one check is made recoverable inside the framework only, so the suite's
# suppression file (fuzz/ubsan.supp) can name that one file; run with halt_on_error=1, every other
# report still ends the test, and our own code keeps every check fatal.
if(KELP_SANITIZE)
    target_compile_options(kelp_juce PRIVATE -fsanitize-recover=shift-base)
endif()
