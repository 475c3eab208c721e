# Lists of translated units that the test programs of several folders build alike (a
# program whose tests lie in several folders is one program per folder over one list).
# tests/CMakeLists.txt includes this before the folders, which see the lists.
set(_guest ${CMAKE_SOURCE_DIR}/guest)

# The graphics helper library. The resampling filters and the block codec have their own
# programs (the core's tests stand fakes in at their addresses), and so have the PNG loader
# with its decoder; the dispatcher's tests fake the JPEG loader.
set(_gfx_helper_units ${_guest}/console/dxt_compression/dxt_block_decoders.cpp
  ${_guest}/console/dxt_compression/dxt_block_encoders.cpp
  ${_guest}/console/dxt_compression/dxt_color_encoder.cpp ${_guest}/console/image_decoders/bmp_decoder.cpp
  ${_guest}/console/image_decoders/dds_decoder.cpp ${_guest}/console/image_decoders/file_buffer.cpp
  ${_guest}/console/image_decoders/image_decode.cpp ${_guest}/console/image_decoders/image_record.cpp
  ${_guest}/console/image_decoders/jpeg/jpeg_loader.cpp ${_guest}/console/image_decoders/png/png_loader.cpp
  ${_guest}/console/image_decoders/ppm_decoder.cpp ${_guest}/console/image_decoders/tga_decoder.cpp
  ${_guest}/console/pixel_conversion/block_codec_rows.cpp ${_guest}/console/pixel_conversion/box_filter.cpp
  ${_guest}/console/pixel_conversion/codec_factory.cpp ${_guest}/console/pixel_conversion/codec_rows.cpp
  ${_guest}/console/pixel_conversion/conversion_driver.cpp ${_guest}/console/pixel_conversion/float_colors.cpp
  ${_guest}/console/pixel_conversion/format_codec.cpp ${_guest}/console/pixel_conversion/linear_filter.cpp
  ${_guest}/console/pixel_conversion/triangle_filter.cpp
  ${_guest}/console/pixel_conversion/triangle_weights.cpp ${_guest}/console/pixel_conversion/yuv_codec.cpp
  ${_guest}/console/texture_loading/result_texts.cpp ${_guest}/console/texture_loading/surface_loading.cpp
  ${_guest}/console/texture_loading/texture_creation.cpp ${_guest}/console/vector_maths/vector_matrix_math.cpp)
set(_gfx_resampling "(box_filter|linear_filter|triangle_weights|triangle_filter|block_codec_rows|dxt_block_decoders|dxt_color_encoder|dxt_block_encoders|dxt_blocks)(_test)?\\.cpp$")
set(_gfx_helpers ${_gfx_helper_units})
list(FILTER _gfx_helpers EXCLUDE REGEX ${_gfx_resampling})
list(FILTER _gfx_helpers EXCLUDE REGEX "jpeg_loader\\.cpp$")
list(FILTER _gfx_helpers EXCLUDE REGEX "png_loader\\.cpp$")
set(_gfx_resampling_units ${_gfx_helper_units})
list(FILTER _gfx_resampling_units EXCLUDE REGEX "png_loader\\.cpp$")

# Texture swizzling with the block compressor, the combiner emitters and the image
# decoders' back ends, which one program tests over the host renderer's swizzle rule.
set(_swizzle ${_guest}/console/direct3d_state_flush/combiner_emitters.cpp
  ${_guest}/console/dxt_compression/block_compress.cpp ${_guest}/console/dxt_compression/channel_masks.cpp
  ${_guest}/console/image_decoders/jpeg/jpeg_host_decoder.cpp
  ${_guest}/console/image_decoders/jpeg/jpeg_memory_manager.cpp
  ${_guest}/console/image_decoders/png/inflate_stream.cpp
  ${_guest}/console/image_decoders/png/png_chunk_handlers.cpp
  ${_guest}/console/image_decoders/png/png_record_memory.cpp ${_guest}/console/image_decoders/png/png_rows.cpp
  ${_guest}/console/texture_swizzling/swizzle_format_tests.cpp
  ${_guest}/console/texture_swizzling/swizzle_piece_loops.cpp
  ${_guest}/console/texture_swizzling/swizzle_rect_copies.cpp
  ${_guest}/console/texture_swizzling/swizzle_surfaces.cpp
  ${_guest}/console/texture_swizzling/swizzle_walker.cpp
  ${_guest}/console/texture_swizzling/texture_header_words.cpp)

# Direct3D's deferred-state flushes and the GPU start-up below them, without the flush
# dispatcher (its tests fake the flushes).
set(_d3d_low ${_guest}/console/direct3d_state_flush/combiners.cpp
  ${_guest}/console/direct3d_state_flush/flush_dispatch.cpp
  ${_guest}/console/direct3d_state_flush/lighting_flush.cpp
  ${_guest}/console/direct3d_state_flush/render_state_flush.cpp
  ${_guest}/console/direct3d_state_flush/texture_stage_flush.cpp
  ${_guest}/console/direct3d_state_flush/transform_flush.cpp
  ${_guest}/console/direct3d_state_flush/vertex_arrays.cpp ${_guest}/console/gpu_hardware/channel_switch.cpp
  ${_guest}/console/gpu_hardware/fifo_objects.cpp ${_guest}/console/gpu_hardware/gpu_startup.cpp)
list(REMOVE_ITEM _d3d_low ${_guest}/console/direct3d_state_flush/flush_dispatch.cpp)

# The engine's render device with its batches.
set(_render_device ${_guest}/engine/render_batches/batch_flush.cpp
  ${_guest}/engine/render_batches/batch_item_pools.cpp ${_guest}/engine/render_batches/batch_pass_drawing.cpp
  ${_guest}/engine/render_batches/batch_records.cpp ${_guest}/engine/render_batches/item_constants.cpp
  ${_guest}/engine/render_batches/keyframe_blending.cpp
  ${_guest}/engine/render_batches/mesh_section_drawing.cpp ${_guest}/engine/render_batches/pass_selection.cpp
  ${_guest}/engine/render_batches/triangle_sort.cpp ${_guest}/engine/render_device/cached_bindings.cpp
  ${_guest}/engine/render_device/cube_textures.cpp ${_guest}/engine/render_device/default_render_state.cpp
  ${_guest}/engine/render_device/device_class.cpp ${_guest}/engine/render_device/device_startup.cpp
  ${_guest}/engine/render_device/glow_creation.cpp ${_guest}/engine/render_device/glow_filter_constants.cpp
  ${_guest}/engine/render_device/glow_passes.cpp ${_guest}/engine/render_device/glow_sparkles.cpp
  ${_guest}/engine/render_device/render_context.cpp ${_guest}/engine/render_device/render_driver.cpp
  ${_guest}/engine/render_device/screen_quads.cpp ${_guest}/engine/render_device/surface_flag_state.cpp
  ${_guest}/engine/render_device/texture_creation.cpp ${_guest}/engine/render_device/vertex_shader_set.cpp
  ${_guest}/engine/render_device/vertex_streams.cpp)

# Wide texts over the real strings, arrays and the C runtime's text routines.
set(_wide_text_support ${_guest}/engine/containers/wide_strings.cpp ${_guest}/engine/containers/wide_text.cpp
    ${_guest}/engine/containers/array_copies_1a000.cpp ${_guest}/engine/containers/dyn_array.cpp
    ${_guest}/engine/containers/dyn_array_storage.cpp ${_guest}/engine/memory/memory_blocks.cpp
    ${_guest}/console/c_runtime/text.cpp ${_guest}/console/c_runtime/ctype.cpp ${_guest}/console/system_library/heap.cpp)

# The configuration object and its file cache with what they run over.
set(_config_object_sources
    ${_guest}/engine/configuration/config_object.cpp ${_guest}/engine/configuration/config_file_cache.cpp
    ${_guest}/engine/containers/string_map.cpp ${_guest}/engine/level/level_lookups.cpp
    ${_guest}/engine/containers/wide_string_copies.cpp
    ${_guest}/engine/containers/wide_strings.cpp ${_guest}/engine/containers/array_copies_1a000.cpp
    ${_guest}/engine/containers/wide_text.cpp ${_guest}/engine/containers/dyn_array.cpp
    ${_guest}/engine/containers/dyn_array_storage.cpp ${_guest}/engine/containers/string_serialisation.cpp
    ${_guest}/engine/logging_and_errors/output_devices.cpp ${_guest}/engine/text/temp_text.cpp
    ${_guest}/engine/classes_and_fields/class_fields.cpp ${_guest}/engine/names/name_table.cpp
    ${_guest}/engine/containers/keyed_hash_maps.cpp ${_guest}/engine/serialisation/serialisation.cpp
    ${_guest}/console/c_runtime/text.cpp ${_guest}/console/c_runtime/ctype.cpp ${_guest}/console/system_library/heap.cpp
    ${_guest}/engine/memory/memory_blocks.cpp
    ${_guest}/console/c_runtime/format.cpp ${_guest}/console/c_runtime/helpers.cpp
    ${_guest}/engine/logging_and_errors/eh_host_guard.cpp ${_guest}/console/exception_handling/eh_frame_handler.cpp)
