// The game's main function: the launch data becomes the command line, the start-up mode,
// the level name and the file-read record file; the utility drive is tidied, the core
// services started, the engine's native classes registered, the engine created, packages
// preloaded, memory reported, and the engine handed to the main loop. It never returns in
// the normal course; its catch block ends it through the error device.
//
// Main's unwind actions (the strings, the log hook and the file-record manager) lie at
// image addresses not known here: an exception that unwinds main's frame finds no
// translation of them.
#include <cstring>

#include "guest/engine/platform/seconds_clock.h"
#include "guest/engine/script_interpreter/interpreter_words.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

// Takes the process from launch to the main loop. Main sets up one large guest stack frame, and
// the helpers work in it through ebp instead of having guest frames of their own, so buffers
// filled by one helper are there for the next. Control runs from StartCore, which settles the
// names and starts the core, through RegisterClasses to RunEngine; the order matters because core
// start-up is handed the finished file-record manager, and the engine is created once the classes
// are in place. Three further entries resume part-way through main at fixed addresses. After
// RunEngine the thread sleeps in an endless loop.
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x190170, crt_strstr);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x4b240, platform_base_name_get);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x135c0, wcs_copy_n_terminated);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f830, command_line_text);
GUEST_EXTERN(0x309d0, command_line_has_switch);
GUEST_EXTERN(0x31760, parse_string_value);
GUEST_EXTERN(0x31960, localize_in_section_c);
GUEST_EXTERN(0x321e0, core_init);
GUEST_EXTERN(0x17e5c6, sys_get_launch_info);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17dcbd, sys_write_file);
GUEST_EXTERN(0x17de17, sys_set_file_pointer);
GUEST_EXTERN(0x17e484, sys_copy_file);
GUEST_EXTERN(0x17f15c, sys_get_file_attributes);
GUEST_EXTERN(0x17f0b6, sys_set_file_attributes);
GUEST_EXTERN(0x180315, sys_find_first_file);
GUEST_EXTERN(0x180422, sys_find_next_file);
GUEST_EXTERN(0x17f23d, sys_delete_path);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17d118, sys_memory_status);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x172c20, startup_mode_from_text);
GUEST_EXTERN(0x174590, engine_main_loop);
GUEST_EXTERN(0x176c60, engine_create);
GUEST_EXTERN(0x16fbb0, loading_screen_set_name);
GUEST_EXTERN(0x16fbe0, loading_screen_set_mode);
GUEST_EXTERN(0x16fc60, loading_screen_finish);
GUEST_EXTERN(0x171620, screen_thread_wait_finished);
GUEST_EXTERN(0x171d00, file_copy_if_changed);
GUEST_EXTERN(0x171f10, package_list_copy_to_cache);
GUEST_EXTERN(0x172220, package_list_preload);
GUEST_EXTERN(0x174990, find_records_sort_newest_first);
GUEST_EXTERN(0x1724d0, error_device_handle_error);
// The native classes that main registers and links, and the two class getters after them.
GUEST_EXTERN(0x71940, class_register_actor_base);
GUEST_EXTERN(0x69c80, class_link_actor_base);
GUEST_EXTERN(0x8fc20, class_register_actor1172_b);
GUEST_EXTERN(0x8fab0, class_link_actor1172_b);
GUEST_EXTERN(0xb6a50, class_register_actor2044);
GUEST_EXTERN(0xb68b0, class_link_actor2044);
GUEST_EXTERN(0x8d590, class_register_actor2108);
GUEST_EXTERN(0x8cf00, class_link_actor2108);
GUEST_EXTERN(0x1013f0, class_register_actor1172_d);
GUEST_EXTERN(0xfcbe0, class_link_actor1172_d);
GUEST_EXTERN(0x74040, class_register_actor1196);
GUEST_EXTERN(0x69fb0, class_link_actor1196);
GUEST_EXTERN(0x74100, class_register_actor1312);
GUEST_EXTERN(0x75510, class_link_actor1312);
GUEST_EXTERN(0x73d40, class_register_actor3992);
GUEST_EXTERN(0x751e0, class_link_actor3992);
GUEST_EXTERN(0x8f790, class_register_actor1096_a);
GUEST_EXTERN(0x8f1a0, class_link_actor1096_a);
GUEST_EXTERN(0x8e810, class_register_actor1132);
GUEST_EXTERN(0x8e5e0, class_link_actor1132);
GUEST_EXTERN(0x8f6d0, class_register_actor1212);
GUEST_EXTERN(0x8ef80, class_link_actor1212);
GUEST_EXTERN(0x738c0, class_register_actor1124_c);
GUEST_EXTERN(0x74eb0, class_link_actor1124_c);
GUEST_EXTERN(0x72480, class_register_actor1116);
GUEST_EXTERN(0x74630, class_link_actor1116);
GUEST_EXTERN(0x73080, class_register_actor1140);
GUEST_EXTERN(0x79930, class_link_actor1140);
GUEST_EXTERN(0x5a6c0, class_register_actor1124_a);
GUEST_EXTERN(0x595e0, class_link_actor1124_a);
GUEST_EXTERN(0x111c50, class_register_actor1128_b);
GUEST_EXTERN(0x111500, class_link_actor1128_b);
GUEST_EXTERN(0xc1e90, class_register_actor1976);
GUEST_EXTERN(0xbb5f0, class_link_actor1976);
GUEST_EXTERN(0x592f0, class_register_actor2000);
GUEST_EXTERN(0x57e20, class_link_actor2000);
GUEST_EXTERN(0x72e40, class_register_actor1120);
GUEST_EXTERN(0x74b80, class_link_actor1120);
GUEST_EXTERN(0x732c0, class_register_actor1080_f);
GUEST_EXTERN(0x74da0, class_link_actor1080_f);
GUEST_EXTERN(0x73c80, class_register_actor1080_i);
GUEST_EXTERN(0x7a1b0, class_link_actor1080_i);
GUEST_EXTERN(0x71dc0, class_register_actor1548);
GUEST_EXTERN(0x78b60, class_link_actor1548);
GUEST_EXTERN(0x73500, class_register_actor1080_h);
GUEST_EXTERN(0x79d70, class_link_actor1080_h);
GUEST_EXTERN(0x4fea0, class_register_actor1104);
GUEST_EXTERN(0x4c5e0, class_link_actor1104);
GUEST_EXTERN(0x73380, class_register_actor1080_g);
GUEST_EXTERN(0x79c60, class_link_actor1080_g);
GUEST_EXTERN(0x73740, class_register_actor1376);
GUEST_EXTERN(0x7bec0, class_link_actor1376);
GUEST_EXTERN(0x73440, class_register_actor1176_a);
GUEST_EXTERN(0x7bca0, class_link_actor1176_a);
GUEST_EXTERN(0x72fc0, class_register_actor1100_a);
GUEST_EXTERN(0x79820, class_link_actor1100_a);
GUEST_EXTERN(0x735c0, class_register_actor1288);
GUEST_EXTERN(0x79e80, class_link_actor1288);
GUEST_EXTERN(0x73680, class_register_actor1320);
GUEST_EXTERN(0x7bdb0, class_link_actor1320);
GUEST_EXTERN(0x109130, class_register_actor2944);
GUEST_EXTERN(0x104b60, class_link_actor2944);
GUEST_EXTERN(0x71f40, class_register_actor1484_a);
GUEST_EXTERN(0x78c70, class_link_actor1484_a);
GUEST_EXTERN(0x71d00, class_register_actor1848);
GUEST_EXTERN(0x7b970, class_link_actor1848);
GUEST_EXTERN(0x72000, class_register_actor1484_b);
GUEST_EXTERN(0x7ba80, class_link_actor1484_b);
GUEST_EXTERN(0x72600, class_register_actor1664);
GUEST_EXTERN(0x7bb90, class_link_actor1664);
GUEST_EXTERN(0x72900, class_register_actor1304);
GUEST_EXTERN(0x74960, class_link_actor1304);
GUEST_EXTERN(0x73bc0, class_register_actor1332);
GUEST_EXTERN(0x7a0a0, class_link_actor1332);
GUEST_EXTERN(0x73b00, class_register_actor1360);
GUEST_EXTERN(0x7bfd0, class_link_actor1360);
GUEST_EXTERN(0x71c40, class_register_actor1572);
GUEST_EXTERN(0x78a50, class_link_actor1572);
GUEST_EXTERN(0x72840, class_register_actor1080_d);
GUEST_EXTERN(0x74850, class_link_actor1080_d);
GUEST_EXTERN(0x71ac0, class_register_actor1080_c);
GUEST_EXTERN(0x78830, class_link_actor1080_c);
GUEST_EXTERN(0x723c0, class_register_actor1128_a);
GUEST_EXTERN(0x78fa0, class_link_actor1128_a);
GUEST_EXTERN(0x73800, class_register_actor1100_b);
GUEST_EXTERN(0x79f90, class_link_actor1100_b);
GUEST_EXTERN(0x71a00, class_register_actor1080_b);
GUEST_EXTERN(0x74410, class_link_actor1080_b);
GUEST_EXTERN(0x71b80, class_register_actor1088_a);
GUEST_EXTERN(0x78940, class_link_actor1088_a);
GUEST_EXTERN(0x72f00, class_register_actor1772);
GUEST_EXTERN(0x74c90, class_link_actor1772);
GUEST_EXTERN(0x72180, class_register_actor1392_b);
GUEST_EXTERN(0x74520, class_link_actor1392_b);
GUEST_EXTERN(0x72cc0, class_register_actor1392_d);
GUEST_EXTERN(0x79600, class_link_actor1392_d);
GUEST_EXTERN(0xd4ee0, class_register_actor1456);
GUEST_EXTERN(0xd2700, class_link_actor1456);
GUEST_EXTERN(0x72240, class_register_actor1396_a);
GUEST_EXTERN(0x78e90, class_link_actor1396_a);
GUEST_EXTERN(0x729c0, class_register_actor1396_b);
GUEST_EXTERN(0x792d0, class_link_actor1396_b);
GUEST_EXTERN(0x73140, class_register_actor1432);
GUEST_EXTERN(0x79a40, class_link_actor1432);
GUEST_EXTERN(0x73200, class_register_actor1412);
GUEST_EXTERN(0x79b50, class_link_actor1412);
GUEST_EXTERN(0x720c0, class_register_actor1392_a);
GUEST_EXTERN(0x78d80, class_link_actor1392_a);
GUEST_EXTERN(0x72780, class_register_actor1400);
GUEST_EXTERN(0x791c0, class_link_actor1400);
GUEST_EXTERN(0x726c0, class_register_actor1436);
GUEST_EXTERN(0x790b0, class_link_actor1436);
GUEST_EXTERN(0x72c00, class_register_actor1392_c);
GUEST_EXTERN(0x794f0, class_link_actor1392_c);
GUEST_EXTERN(0x72d80, class_register_actor1404);
GUEST_EXTERN(0x79710, class_link_actor1404);
GUEST_EXTERN(0x73f80, class_register_actor1080_k);
GUEST_EXTERN(0x75400, class_link_actor1080_k);
GUEST_EXTERN(0xc9d90, class_register_actor2148_b);
GUEST_EXTERN(0xc2870, class_link_actor2148_b);
GUEST_EXTERN(0x72300, class_register_actor2148_a);
GUEST_EXTERN(0x69ea0, class_link_actor2148_a);
GUEST_EXTERN(0xc9e50, class_register_actor2480);
GUEST_EXTERN(0xca870, class_link_actor2480);
GUEST_EXTERN(0xc9f10, class_register_actor3428_b);
GUEST_EXTERN(0xcbff0, class_link_actor3428_b);
GUEST_EXTERN(0x71e80, class_register_actor3428_a);
GUEST_EXTERN(0x69d90, class_link_actor3428_a);
GUEST_EXTERN(0xe4a30, class_register_actor1096_b);
GUEST_EXTERN(0xe4330, class_link_actor1096_b);
GUEST_EXTERN(0x72540, class_register_actor1124_b);
GUEST_EXTERN(0x74740, class_link_actor1124_b);
GUEST_EXTERN(0x73e00, class_register_actor1080_j);
GUEST_EXTERN(0x752f0, class_link_actor1080_j);
GUEST_EXTERN(0x73ec0, class_register_actor1192);
GUEST_EXTERN(0x7a2c0, class_link_actor1192);
GUEST_EXTERN(0xe5670, class_register_actor1172_c);
GUEST_EXTERN(0xe52a0, class_link_actor1172_c);
GUEST_EXTERN(0xeb370, class_register_actor1144_b);
GUEST_EXTERN(0xeb0c0, class_link_actor1144_b);
GUEST_EXTERN(0x73980, class_register_actor1172_a);
GUEST_EXTERN(0x74fc0, class_link_actor1172_a);
GUEST_EXTERN(0x73a40, class_register_actor1088_b);
GUEST_EXTERN(0x750d0, class_link_actor1088_b);
GUEST_EXTERN(0x72a80, class_register_actor1080_e);
GUEST_EXTERN(0x74a70, class_link_actor1080_e);
GUEST_EXTERN(0x72b40, class_register_actor1144_a);
GUEST_EXTERN(0x793e0, class_link_actor1144_a);
GUEST_EXTERN(0xba890, class_register_object208_b);
GUEST_EXTERN(0xb6e20, class_link_object208_b);
GUEST_EXTERN(0xfc4a0, class_register_object120);
GUEST_EXTERN(0xf8850, class_link_object120);
GUEST_EXTERN(0x109a60, class_register_object84_d);
GUEST_EXTERN(0x109b20, class_link_object84_d);
GUEST_EXTERN(0x10bf70, class_register_object204);
GUEST_EXTERN(0x10a600, class_link_object204);
GUEST_EXTERN(0x10c1a0, class_register_object240_b);
GUEST_EXTERN(0x10c260, class_link_object240_b);
GUEST_EXTERN(0x64400, class_register_object244);
GUEST_EXTERN(0x63d60, class_link_object244);
GUEST_EXTERN(0xf8390, class_register_object228_a);
GUEST_EXTERN(0xf6cf0, class_link_object228_a);
GUEST_EXTERN(0xb4610, class_register_object1596);
GUEST_EXTERN(0xb0ef0, class_link_object1596);
GUEST_EXTERN(0xb5390, class_register_object52_f);
GUEST_EXTERN(0xb1000, class_link_object52_f);
GUEST_EXTERN(0x8c4c0, class_register_object132_b);
GUEST_EXTERN(0x88380, class_link_object132_b);
GUEST_EXTERN(0x87b10, class_register_object208_a);
GUEST_EXTERN(0x86c50, class_link_object208_a);
GUEST_EXTERN(0x923e0, class_register_object476_b);
GUEST_EXTERN(0x90050, class_link_object476_b);
GUEST_EXTERN(0x8e160, class_register_object2068);
GUEST_EXTERN(0x8d6a0, class_link_object2068);
GUEST_EXTERN(0x8f600, class_register_object72_d);
GUEST_EXTERN(0x8f090, class_link_object72_d);
GUEST_EXTERN(0x7c0e0, class_register_object52_d);
GUEST_EXTERN(0x68fd0, class_link_object52_d);
GUEST_EXTERN(0x56c50, class_register_object48_a);
GUEST_EXTERN(0x56ad0, class_link_object48_a);
GUEST_EXTERN(0x540a0, class_register_object64_d);
GUEST_EXTERN(0x52220, class_link_object64_d);
GUEST_EXTERN(0x55cb0, class_register_object104_d);
GUEST_EXTERN(0x55d70, class_link_object104_d);
GUEST_EXTERN(0x55920, class_register_object100_e);
GUEST_EXTERN(0x559d0, class_link_object100_e);
GUEST_EXTERN(0x55ae0, class_register_object92_f);
GUEST_EXTERN(0x55ba0, class_link_object92_f);
GUEST_EXTERN(0x939d0, class_register_object80);
GUEST_EXTERN(0x92db0, class_link_object80);
GUEST_EXTERN(0x63c30, class_register_object180);
GUEST_EXTERN(0x62b80, class_link_object180);
GUEST_EXTERN(0x61cf0, class_register_object3224);
GUEST_EXTERN(0x5fbd0, class_link_object3224);
GUEST_EXTERN(0x5f900, class_register_object52_c);
GUEST_EXTERN(0x5f9b0, class_link_object52_c);
GUEST_EXTERN(0x5f850, class_register_object72_c);
GUEST_EXTERN(0x612d0, class_link_object72_c);
GUEST_EXTERN(0xa9940, class_register_object128_a);
GUEST_EXTERN(0xa9a00, class_link_object128_a);
GUEST_EXTERN(0xab6e0, class_register_object5020);
GUEST_EXTERN(0xa9e50, class_link_object5020);
GUEST_EXTERN(0x71430, class_register_object152);
GUEST_EXTERN(0x68ec0, class_link_object152);
GUEST_EXTERN(0x82490, class_register_object104_f);
GUEST_EXTERN(0x7fbb0, class_link_object104_f);
GUEST_EXTERN(0x81d30, class_register_object84_a);
GUEST_EXTERN(0x7fb20, class_link_object84_a);
GUEST_EXTERN(0x10b180, class_register_object52_g);
GUEST_EXTERN(0x10a0c0, class_link_object52_g);
GUEST_EXTERN(0xe2ba0, class_register_object84_b);
GUEST_EXTERN(0xe2c60, class_link_object84_b);
GUEST_EXTERN(0x838e0, class_register_object296_a);
GUEST_EXTERN(0x839a0, class_link_object296_a);
GUEST_EXTERN(0x94330, class_register_object56_b);
GUEST_EXTERN(0x93c10, class_link_object56_b);
GUEST_EXTERN(0xe4280, class_register_object84_c);
GUEST_EXTERN(0xe2d70, class_link_object84_c);
GUEST_EXTERN(0x61c30, class_register_object140);
GUEST_EXTERN(0x5fac0, class_link_object140);
GUEST_EXTERN(0xb02d0, class_register_object360);
GUEST_EXTERN(0xae330, class_link_object360);
GUEST_EXTERN(0x66dc0, class_register_object492);
GUEST_EXTERN(0x64500, class_link_object492);
GUEST_EXTERN(0xfbf10, class_register_object716);
GUEST_EXTERN(0xf8960, class_link_object716);
GUEST_EXTERN(0xbb3b0, class_register_object2004);
GUEST_EXTERN(0xb8360, class_link_object2004);
GUEST_EXTERN(0xb59f0, class_register_object1968);
GUEST_EXTERN(0xb1330, class_link_object1968);
GUEST_EXTERN(0x6dc70, class_register_object92_g);
GUEST_EXTERN(0x6a6e0, class_link_object92_g);
GUEST_EXTERN(0x1092d0, class_register_object252);
GUEST_EXTERN(0x102be0, class_link_object252);
GUEST_EXTERN(0x907f0, class_register_object56_a);
GUEST_EXTERN(0x908a0, class_link_object56_a);
GUEST_EXTERN(0x596f0, class_register_object72_a);
GUEST_EXTERN(0x597b0, class_link_object72_a);
GUEST_EXTERN(0x5a600, class_register_object88_b);
GUEST_EXTERN(0x59bc0, class_link_object88_b);
GUEST_EXTERN(0x59cd0, class_register_object72_b);
GUEST_EXTERN(0x59d80, class_link_object72_b);
GUEST_EXTERN(0x598c0, class_register_object88_a);
GUEST_EXTERN(0x59ab0, class_link_object88_a);
GUEST_EXTERN(0x5a550, class_register_object108_b);
GUEST_EXTERN(0x5a370, class_link_object108_b);
GUEST_EXTERN(0x111610, class_register_object72_s);
GUEST_EXTERN(0x1116d0, class_link_object72_s);
GUEST_EXTERN(0x1119c0, class_register_object128_b);
GUEST_EXTERN(0x111a80, class_link_object128_b);
GUEST_EXTERN(0x1117e0, class_register_object88_c);
GUEST_EXTERN(0x1118b0, class_link_object88_c);
GUEST_EXTERN(0xe5a30, class_register_object44_d);
GUEST_EXTERN(0xe5af0, class_link_object44_d);
GUEST_EXTERN(0xe8da0, class_register_object56_d);
GUEST_EXTERN(0xe5dd0, class_link_object56_d);
GUEST_EXTERN(0xe5c00, class_register_object60);
GUEST_EXTERN(0xe5cc0, class_link_object60);
GUEST_EXTERN(0xe91f0, class_register_object72_i);
GUEST_EXTERN(0xe6740, class_link_object72_i);
GUEST_EXTERN(0xe92a0, class_register_object72_j);
GUEST_EXTERN(0xe6850, class_link_object72_j);
GUEST_EXTERN(0xe8fe0, class_register_object72_f);
GUEST_EXTERN(0xe6410, class_link_object72_f);
GUEST_EXTERN(0xe9400, class_register_object72_l);
GUEST_EXTERN(0xe6a70, class_link_object72_l);
GUEST_EXTERN(0xe94b0, class_register_object72_m);
GUEST_EXTERN(0xe6b80, class_link_object72_m);
GUEST_EXTERN(0xe9560, class_register_object72_n);
GUEST_EXTERN(0xe6c90, class_link_object72_n);
GUEST_EXTERN(0xe9140, class_register_object72_h);
GUEST_EXTERN(0xe6630, class_link_object72_h);
GUEST_EXTERN(0xe96c0, class_register_object72_p);
GUEST_EXTERN(0xe6eb0, class_link_object72_p);
GUEST_EXTERN(0xe9820, class_register_object72_r);
GUEST_EXTERN(0xe70d0, class_link_object72_r);
GUEST_EXTERN(0xe9770, class_register_object72_q);
GUEST_EXTERN(0xe6fc0, class_link_object72_q);
GUEST_EXTERN(0xe9350, class_register_object72_k);
GUEST_EXTERN(0xe6960, class_link_object72_k);
GUEST_EXTERN(0xe9610, class_register_object72_o);
GUEST_EXTERN(0xe6da0, class_link_object72_o);
GUEST_EXTERN(0xe9090, class_register_object72_g);
GUEST_EXTERN(0xe6520, class_link_object72_g);
GUEST_EXTERN(0xe8f30, class_register_object72_e);
GUEST_EXTERN(0xe6300, class_link_object72_e);
GUEST_EXTERN(0x823b0, class_register_object104_e);
GUEST_EXTERN(0x7f5d0, class_link_object104_e);
GUEST_EXTERN(0x82570, class_register_object196_a);
GUEST_EXTERN(0x82680, class_link_object196_a);
GUEST_EXTERN(0x102100, class_register_object236);
GUEST_EXTERN(0xfcad0, class_link_object236);
GUEST_EXTERN(0x7fca0, class_register_object44_c);
GUEST_EXTERN(0x7fd80, class_link_object44_c);
GUEST_EXTERN(0x91170, class_register_object104_g);
GUEST_EXTERN(0x90340, class_link_object104_g);
GUEST_EXTERN(0x9b7c0, class_register_object220);
GUEST_EXTERN(0x94980, class_link_object220);
GUEST_EXTERN(0xa0d80, class_register_object4016);
GUEST_EXTERN(0x9f730, class_link_object4016);
GUEST_EXTERN(0x90450, class_register_object48_b);
GUEST_EXTERN(0x90510, class_link_object48_b);
GUEST_EXTERN(0x90620, class_register_object196_b);
GUEST_EXTERN(0x906e0, class_link_object196_b);
GUEST_EXTERN(0xb3fe0, class_register_object52_e);
GUEST_EXTERN(0xb1110, class_link_object52_e);
GUEST_EXTERN(0xb40a0, class_register_object56_c);
GUEST_EXTERN(0xb1220, class_link_object56_c);
GUEST_EXTERN(0x16dab0, client_class_register);
GUEST_EXTERN(0x16b440, client_class_link);
GUEST_EXTERN(0x16f050, class_register_size300);
GUEST_EXTERN(0x16dcb0, class_link_init_size300);
GUEST_EXTERN(0x113720, class_register_object228_b);
GUEST_EXTERN(0x1137e0, class_link_object228_b);
GUEST_EXTERN(0x1195f0, class_register_object1304);
GUEST_EXTERN(0x117120, class_link_object1304);
GUEST_EXTERN(0x113bd0, class_register_object4868);
GUEST_EXTERN(0x117460, class_link_object4868);
GUEST_EXTERN(0x1196b0, class_register_object4872);
GUEST_EXTERN(0x1182d0, class_link_object4872);
GUEST_EXTERN(0x119770, class_register_object4880);
GUEST_EXTERN(0x118710, class_link_object4880);
GUEST_EXTERN(0x119830, class_register_object296_b);
GUEST_EXTERN(0x117cb0, class_link_object296_b);
GUEST_EXTERN(0x161810, class_register_object524);
GUEST_EXTERN(0x158cd0, class_link_object524);
GUEST_EXTERN(0x13d520, class_register_actor1960);
GUEST_EXTERN(0x13d330, class_link_actor1960);
GUEST_EXTERN(0x138e00, class_register_actor2556);
GUEST_EXTERN(0x134c40, class_link_actor2556);
GUEST_EXTERN(0x132a10, class_register_actor1176_b);
GUEST_EXTERN(0x1325b0, class_link_actor1176_b);
GUEST_EXTERN(0x133130, class_register_object156);
GUEST_EXTERN(0x132d40, class_link_object156);
GUEST_EXTERN(0x133820, class_register_object664);
GUEST_EXTERN(0x133000, class_link_object664);
GUEST_EXTERN(0x139fb0, class_register_object72_t);
GUEST_EXTERN(0x139390, class_link_object72_t);
GUEST_EXTERN(0x13b060, class_register_object88_d);
GUEST_EXTERN(0x13a8e0, class_link_object88_d);
GUEST_EXTERN(0x13b110, class_register_object316);
GUEST_EXTERN(0x13b320, class_link_object316);
// These two links have no registration beside them; RegisterClasses calls them after the table,
// without testing a class global.
GUEST_EXTERN(0x12bd90, class_link_object928);
GUEST_EXTERN(0x131be0, class_link_sound_manager);

namespace guest {
namespace {
using seconds_clock::NowSeconds;

// Globals main writes or reads.
constexpr uint32_t kNativeLookups = 0x2f5af8, kStartupFlag = 0x2c513c, kProgramName = 0x29b578,
                   kCommandPrefix = 0x29b5fc, kLaunchType = 0x477d84, kStartupMode = 0x477d80,
                   kPlaybackMode = 0x477d70, kRecordMode = 0x477d74, kEngineFlagA = 0x2c5130,
                   kEngineFlagB = 0x2c5140, kEngineFlagC = 0x2c5134, kEngineFlagD = 0x2c512c,
                   kEngineFlagE = 0x2c5128, kEngineFlagF = 0x2c5158, kLogDevice = 0x296190,
                   kErrorDevice = 0x296194, kLogHookGlobal = 0x2c2f08, kLowestFreeKb = 0x29b600,
                   kStartFreeKb = 0x477d78, kExitRequest = 0x2c514c, kObjectTableData = 0x38511c,
                   kObjectCount = 0x385120;
// These are addresses of globals that hold list pointers, so RunEngine reads each word before
// passing it. kFirstPreloadList and kMode0PreloadList differ: they are passed as they stand.
constexpr uint32_t kPreloadLists[5] = {0x29b604, 0x29b608, 0x29b60c, 0x29b610, 0x29b614};
// Objects and routines whose addresses main passes.
constexpr uint32_t kLoadingScreen = 0x477d90, kErrorDeviceObject = 0x2bc4ac, kWarningDevice = 0x2bc4bc,
                   kAllocatorObject = 0x29be28, kLogDeviceObject = 0x29b618, kWrappedFileManager = 0x2bc4d0,
                   kConfigFactory = 0x178d90, kCorePackage = 0x237f20;
// Main builds the manager and the log hook by hand in its own frame, so it has to store their
// method tables itself; virtual calls on either object go through these addresses.
constexpr uint32_t kManagerVtable = 0x260640, kHookVtable = 0x262928;
// Texts of the game image.
constexpr uint32_t kLaunchFailedLine = 0x262f74, kCommandFormat = 0x22fa98, kMode4Text = 0x260a9c,
                   kPairTextA = 0x262fb0, kPairTextB = 0x262fa8, kRecordSwitch = 0x262f6c,
                   kRecordNameKey = 0x260a48, kDefaultRecordName = 0x262f54, kLevelNameFormat = 0x262f68,
                   kRecordExtension = 0x262f48, kSourceFormat = 0x260280, kUtilityFormat = 0x260274;
constexpr uint32_t kCopySourceA = 0x262eac, kCopyTargetA = 0x262eb8, kCopySourceB = 0x262e94,
                   kCopyTargetB = 0x262ea0;
constexpr uint32_t kSwitchA = 0x262e84, kSwitchB = 0x262e78, kWarningSwitch = 0x262e70;
constexpr uint32_t kEngineCreatedLine = 0x262e44, kHousekeepingPattern = 0x262e38, kListingFailedLine = 0x262df0,
                   kKeptFormat = 0x262db4, kDeletedFormat = 0x262d68, kDeletePathFormat = 0x262d5c,
                   kDeleteFailedLine = 0x262d40;
constexpr uint32_t kFirstPreloadList = 0x262c80, kTitleKey = 0x262c78, kCommandKey = 0x262c6c,
                   kCommandPrefixText = 0x262c60, kMode0PreloadList = 0x262b90, kStartTimesFormat = 0x262b48,
                   kLoadedLine = 0x261464, kCacheSourceFormat = 0x262b30, kCacheTargetFormat = 0x262b18,
                   kCacheCopyFormat = 0x262ae8, kCacheCopiedFormat = 0x2601d0;
constexpr uint32_t kMemoryLine = 0x262ac0, kFreeKbFormat = 0x262a60, kLowestKbFormat = 0x262a2c;
constexpr uint32_t kAssertExpression = 0x229c98, kAssertFile = 0x229c6c, kAssertLine = 1067;
constexpr uint32_t kTitleEvent = 788;
// The catch block returns kCatchContinuation in eax, and the last entry of the file is registered
// at that same address, so the two must stay equal.
constexpr uint32_t kFrameHandler = 0x1a5f03, kCatchContinuation = 0x17b319;
// The 1,848-byte actor class whose objects name the packages to preload and cache.
constexpr ClassRef kActor1848Class{0x447f7c, 0x71d00, 0x7b970, 0, 0x230498};
// Both are strings inside the actor. The package text is fetched through CountedText; for the
// folder the text pointer is the word at 1632 and its count is the word after it, at 1636.
constexpr uint32_t kActorPackages = 1824, kActorCacheFolder = 1632;
// Engine, client and viewport fields and slots.
constexpr uint32_t kEngineInterface = 40, kEngineClient = 64, kEngineViewportOwner = 68, kEngineRenderDevice = 76;
// The virtual slots are byte offsets divided by 4: 0x98 gives slot 38 and 72 gives slot 18. The
// pending-frame word is a field of the render device, not of the engine.
constexpr uint32_t kDevicePendingFrame = 116, kShowViewportSlot = 0x98 / 4, kRecordCloseSlot = 72 / 4;
constexpr uint32_t kClientViewports = 44, kClientViewportCount = 48, kViewportCommands = 44;
// The file-record manager and log hook fields.
constexpr uint32_t kManagerWrapped = 4, kManagerRecord = 8, kManagerName = 12;
// The hook's engine field is zero from BuildLogHook until RunEngine fills it with the engine's
// address plus 40, so it holds the address of a part of the engine and not of its start.
constexpr uint32_t kHookEngine = 20;
// A find record of the system library: 320 bytes, the 8-bit name at +44.
constexpr uint32_t kFindRecordBytes = 320, kFindName = 44, kListedMax = 50, kKeptFiles = 15, kNoMoreFiles = 18;
// The record name is counted in 16-bit characters and so takes 1,024 bytes; the level name is
// 8-bit text of at most 255 characters and a terminator.
constexpr uint32_t kRecordNameChars = 512, kLevelNameBytes = 256;

// Main's frame, as distances below ebp. The guard frame takes the first 16 bytes; the
// launch data, the second command-line copy and the copy paths share their room with the
// directory listing, which comes later.
constexpr uint32_t kLocals = 34188;
// Each constant is the distance from ebp down to an object's lowest byte, and the object runs up
// to the constant before it, so the amount added is the object's own size: the hook is 56 bytes,
// the memory status 32. Worked through, kCommandLine is 4112, kRecordName 5136, kLevelName 5392,
// kManager 6428 and kHook 6484. The listing has 51 records, one above the limit of 50, because
// TidyUtilityDrive asks for the next file before it tests the count.
constexpr uint32_t kCommandLine = 0x10 + 4096, kRecordName = kCommandLine + 2 * kRecordNameChars,
                   kLevelName = kRecordName + kLevelNameBytes, kManager = kLevelName + 12 + 2 * kRecordNameChars,
                   kHook = kManager + 56, kStatus = kHook + 32, kCommand = kStatus + 12, kPrefix = kCommand + 12,
                   kJoined = kPrefix + 12, kStartTime = kJoined + 8, kIterator = kStartTime + 8, kIoWord = kIterator + 8,
                   kListing = kIoWord + 51 * kFindRecordBytes, kDeletePath = kListing + 1024;
// These buffers overlap the listing, so their contents are lost once TidyUtilityDrive runs. That
// works because StartCore is done with them by then, and CopyActorFolder, which comes later,
// formats both paths afresh. From kLaunch at 22896 they run upwards: 3,072 bytes of launch data,
// 8,192 for the second copy and 2,048 for each path, i.e. 1,024 wide characters.
constexpr uint32_t kLaunch = kListing, kSecondCopy = kLaunch - 3072, kSourcePath = kSecondCopy - 8192,
                   kDestinationPath = kSourcePath - 2048;
// The destination path has to end below the I/O word, and the lowest buffer has to fit in the
// frame. With the present sizes this reads 7536 >= 6576 and 23920 <= 34204; a larger buffer that
// breaks either bound stops the build.
static_assert(kDestinationPath - 2048 >= kIoWord && kDeletePath <= 0x10 + kLocals);

// Turns a frame distance into a guest address. It relies on ebp being main's, which holds in the
// helpers here because none of them sets up a guest frame of its own.
uint32_t Local(GuestContext* ctx, uint32_t below) { return ctx->ebp - below; }

// Takes the address of the global that holds the device, not the device, and reads it at each
// call. When RunEngine swaps the log device, later lines therefore go to the new one.
void LogLine(GuestContext* ctx, uint32_t ret, uint32_t device_global, uint32_t format) {
    CallCdecl(ctx, ret, output_device_logf, Read32(device_global), format);
}
void LogWide(GuestContext* ctx, uint32_t ret, uint32_t format, uint32_t text) {
    CallCdecl(ctx, ret, output_device_logf, Read32(kLogDevice), format, text);
}
// The callee returns the converted text's address in eax. RecordFileToUtilityDrive and
// CopyActorFolder hold two such results at once, so they depend on a second conversion leaving the
// first one readable.
uint32_t Narrow(GuestContext* ctx, uint32_t ret, uint32_t wide) {
    CallCdecl(ctx, ret, wide_to_ansi_temp, wide);
    return ctx->eax;
}
uint32_t Wide(GuestContext* ctx, uint32_t ret, uint32_t narrow) {
    CallCdecl(ctx, ret, ansi_to_wide_temp, narrow);
    return ctx->eax;
}
// The two stack words of an f64 argument.
uint64_t DoubleBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}
// A double is passed to the logger as two stack words with the low one first, so callers write
// LowDouble and then HighDouble. For 2.0, with bits 0x4000000000000000, they give 0 and
// 0x40000000.
uint32_t LowDouble(double d) { return static_cast<uint32_t>(DoubleBits(d)); }
uint32_t HighDouble(double d) { return static_cast<uint32_t>(DoubleBits(d) >> 32); }
// Counts 16-bit characters up to the terminator straight from guest memory. It makes no guest call
// and so leaves eax and the other registers alone; the text must be terminated, as no limit is
// applied.
uint32_t WideLengthAt(uint32_t text) {
    uint32_t n = 0;
    while (Read16(text + 2 * n) != 0) ++n;
    return n;
}

// The object system's native-name lookups by slot.
void FillNativeLookups() {
    struct Slot {
        // The index is stored with each routine because the filled slots aren't contiguous: they
        // run from 0 to 15 and from 19 to 23.
        uint32_t index, routine;
    };
    constexpr Slot kSlots[] = {{0, 0x19f70},   {1, 0x1a000},   {2, 0x50110},   {3, 0x50620},   {4, 0x506b0},
                               {5, 0x501a0},   {6, 0x502c0},   {7, 0x50350},   {8, 0x503e0},   {9, 0x50500},
                               {10, 0x50470},  {11, 0x50230},  {12, 0x50590},  {13, 0x507d0},  {14, 0x50860},
                               {15, 0x50740},  {19, 0x508f0},  {20, 0x139100}, {21, 0x139190}, {22, 0x139220},
                               {23, 0x13d5e0}};
    // All 32 words are cleared before the known ones are filled, so slots 16 to 18 and 24 to 31
    // end up as 0. Slot 19, for instance, is written at 0x2f5af8 + 76 = 0x2f5b44.
    for (uint32_t i = 0; i < 32; ++i) Write32(kNativeLookups + 4 * i, 0);
    for (const Slot& s : kSlots) Write32(kNativeLookups + 4 * s.index, s.routine);
}

// A command text (launch type 3): the mode from 8-bit substring tests of the launch text.
uint32_t ModeFromCommandText(GuestContext* ctx, uint32_t launch) {
    // The mode 4 text is looked for first and wins over whatever else the launch text contains.
    CallCdecl(ctx, 0x178f8f, crt_strstr, launch, kMode4Text);
    if (ctx->eax != 0) return 4;
    // Empty text has to be singled out here: the next test wouldn't find its text in it and would
    // answer 1 instead of 0.
    if (Read8(launch) == 0) return 0;
    // The two texts count only as a pair: with both present the mode is 0, and with neither or
    // just one of them it is 1. The second search is needed only when the first succeeds.
    CallCdecl(ctx, 0x178fb1, crt_strstr, launch, kPairTextA);
    if (ctx->eax == 0) return 1;
    CallCdecl(ctx, 0x178fc3, crt_strstr, launch, kPairTextB);
    return ctx->eax != 0 ? 0 : 1;
}

// Without the record switch the level name is the first command-line word after
// the command's own prefix and the switches, up to its first '#', '.', '=' or '?'.
// Returns the name's address in the second copy.
uint32_t LevelWord(GuestContext* ctx, uint32_t copy) {
    // ReadLaunchData put this same prefix at the front of the command line, so its length is what
    // has to be stepped over to reach the launch text.
    const uint32_t prefix = Read32(kCommandPrefix);
    CallCdecl(ctx, 0x17905e, wcs_length, copy);
    const uint32_t length = ctx->eax;
    CallCdecl(ctx, 0x17906d, wcs_length, prefix);
    // Text no longer than the prefix has no level word, and 0 is returned. That also covers the
    // empty command line left by a failed launch query.
    if (S32(length) <= S32(ctx->eax)) return 0;
    // eax still holds the prefix length from the last call, and each character is two bytes: a
    // prefix of 10 characters moves p on by 20 bytes.
    uint32_t p = copy + 2 * ctx->eax;
    for (;;) {
        const uint32_t c = Read16(p);
        if (c == ' ') {
            p += 2;
        } else if (c == '-') {
            // Steps over the dash and then the switch's letters, stopping at a space, another dash
            // or the end. The outer loop looks at that character again, so "-a-b  Town" passes two
            // switches and two spaces before it stops at the T.
            p += 2;
            while (Read16(p) != 0 && Read16(p) != '-' && Read16(p) != ' ') {
                p += 2;
                YieldCheck(ctx);
            }
        } else {
            break;
        }
        YieldCheck(ctx);
    }
    // The name is cut in place by writing a terminator over the first stopping character, so
    // "Town?x=1" becomes "Town". The cut falls in the second copy, and the command line that
    // core_init receives keeps its full text. A space isn't among the stopping characters.
    for (uint32_t q = p; Read16(q) != 0; q += 2) {
        const uint32_t c = Read16(q);
        if (c == '#' || c == '.' || c == '=' || c == '?') {
            Write16(q, 0);
            break;
        }
        YieldCheck(ctx);
    }
    // When nothing follows the switches this is the address of the terminator, not 0, so the
    // caller has to test the first character as well as the address.
    return p;
}

// The copy into the 512-character record file name; longer texts (the player can type
// them into travel URLs) are cut to the buffer.
void SetRecordName(GuestContext* ctx, uint32_t ret, uint32_t text) {
    // The limit is 512 characters for a buffer of 1,024 bytes. It matters for the utility-drive
    // path as well, which is formatted in a buffer twice that long before it is copied here.
    CallCdecl(ctx, ret, wcs_copy_n_terminated, Local(ctx, kRecordName), text, kRecordNameChars);
}

// Fills the command line and the start-up mode from the launch data. If the query fails, both keep
// what they had: the command line is the zeros StartCore wrote, and the mode global is untouched.
void ReadLaunchData(GuestContext* ctx) {
    const uint32_t command_line = Local(ctx, kCommandLine), launch = Local(ctx, kLaunch);
    CallStdcall(ctx, 0x178f33, sys_get_launch_info, kLaunchType, launch);
    // The call returns an error code, so 0 is success. The launch type goes straight into its
    // global, where engine_create reads it too.
    if (ctx->eax != 0) {
        LogLine(ctx, 0x178f4c, kErrorDevice, kLaunchFailedLine);
        return;
    }
    Write8(launch + 3071, 0);  // the text ends within the launch data whatever the previous run left
    const bool command_text = Read32(kLaunchType) == 3;
    // Launch types other than 3 get their mode from the widened text through
    // startup_mode_from_text. Type 3 is left until after the command line is formatted, and is
    // tested on the 8-bit text instead.
    if (!command_text) {
        const uint32_t wide = Wide(ctx, 0x178fe4, launch);
        CallCdecl(ctx, 0x178fea, startup_mode_from_text, wide);
        Write32(kStartupMode, ctx->eax);
    }
    const uint32_t wide = Wide(ctx, 0x178f6a, launch);
    // The command line is the global prefix and the launch text put through one format. LevelWord
    // relies on the prefix being there when it skips that many characters.
    CallCdecl(ctx, 0x178f7d, wcs_format_1024, command_line, kCommandFormat, Read32(kCommandPrefix), wide);
    if (command_text) Write32(kStartupMode, ModeFromCommandText(ctx, launch));
}

// Settles three things that later steps share: the playback or record mode, the record file name
// and the 8-bit level name. An empty record name at the halfway point means no name was given,
// which selects the default name and leaves the level name empty.
void ChooseNames(GuestContext* ctx) {
    const uint32_t command_line = Local(ctx, kCommandLine), record = Local(ctx, kRecordName),
                   level = Local(ctx, kLevelName), copy = Local(ctx, kSecondCopy);
    // Emptied first because both branches may leave the name alone, and the test for an empty name
    // below decides between the default and a given name.
    Write16(record, 0);
    CallCdecl(ctx, 0x179030, command_line_has_switch, command_line, kRecordSwitch);
    if (ctx->eax == 0) {
        // Without the record switch the run plays a record back. RunEngine clears this flag again
        // once the engine has been created.
        Write32(kPlaybackMode, 1);
        // LevelWord cuts the text it works on, so it is given a copy. The room is the second
        // copy's buffer, which is used again below for the 8-bit name.
        CallCdecl(ctx, 0x179052, wcs_copy, copy, command_line);
        const uint32_t name = LevelWord(ctx, copy);
        if (name != 0 && Read16(name) != 0) SetRecordName(ctx, 0x1790e8, name);
    } else {
        Write32(kRecordMode, 1);
        CallCdecl(ctx, 0x179114, wcs_find_substring, command_line, kRecordNameKey);
        if (ctx->eax != 0) {
            // The match address is moved on by 8 bytes, i.e. four wide characters, to pass over
            // the key and reach the name that follows it.
            SetRecordName(ctx, 0x179133, ctx->eax + 8);
            for (uint32_t i = 0; i < kRecordNameChars; ++i) {
                // The copied text runs on to the end of the command line, so the name is ended at
                // its first space: "abc -x" becomes "abc".
                if (Read16(record + 2 * i) == ' ') {
                    Write16(record + 2 * i, 0);
                    break;
                }
                YieldCheck(ctx);
            }
        }
    }
    if (Read16(record) == 0) {
        // The default record belongs to no level. The empty level name is what PackageActor later
        // reads as a sign not to pass over the first object.
        Write8(level, 0);
        CallCdecl(ctx, 0x179170, wcs_copy, record, kDefaultRecordName);
    } else {
        // Printed into the free second copy and cut to the 256-byte level name.
        CallCdecl(ctx, 0x17918a, crt_sprintf, copy, kLevelNameFormat, record);
        uint32_t i = 0;
        // The bound i + 1 < 256 stops after 255 characters at most, which leaves index 255 for the
        // terminator written after the loop.
        for (; i + 1 < kLevelNameBytes && Read8(copy + i) != 0; ++i) Write8(level + i, Read8(copy + i));
        Write8(level + i, 0);
    }
    // The extension is added only when its text occurs nowhere in the name, so a name that was
    // given with it isn't extended twice.
    CallCdecl(ctx, 0x1791a0, wcs_find_substring, record, kRecordExtension);
    if (ctx->eax == 0) {
        const uint32_t extension = WideLengthAt(kRecordExtension);
        // Makes room before the append. With an extension of 4 characters, say, a name of 511 is
        // cut at index 507, and 507 + 4 + 1 for the terminator fills the 512 characters exactly. A
        // shorter name that fits is left whole.
        if (extension < kRecordNameChars && WideLengthAt(record) + extension >= kRecordNameChars)
            Write16(record + 2 * (kRecordNameChars - 1 - extension), 0);  // room for the extension
        CallCdecl(ctx, 0x1791b2, wcs_append, record, kRecordExtension);
    }
}

// The record file is used from the utility drive, copied there first when missing.
void RecordFileToUtilityDrive(GuestContext* ctx) {
    // Mode 4 turns playback off and leaves the name as it is, so no copy is made. This runs after
    // ChooseNames, which would otherwise set the flag again.
    if (Read32(kStartupMode) == 4) {
        Write32(kPlaybackMode, 0);
        return;
    }
    // In mode 0, and when recording, the name is also left as chosen, and the record isn't moved
    // to the utility drive.
    if (Read32(kStartupMode) == 0 || Read32(kPlaybackMode) == 0) return;
    const uint32_t record = Local(ctx, kRecordName), source = Local(ctx, kSourcePath),
                   destination = Local(ctx, kDestinationPath);
    CallCdecl(ctx, 0x1791e6, wcs_format_1024, source, kSourceFormat, record);
    CallCdecl(ctx, 0x1791f9, wcs_format_1024, destination, kUtilityFormat, record);
    const uint32_t narrow = Narrow(ctx, 0x179205, destination);
    // Opens the file with no access rights and disposition 3, open existing, purely to learn
    // whether it is there. It isn't created by this call, and a handle that does come back is
    // closed at once.
    CallStdcall(ctx, 0x179219, sys_create_file, narrow, 0u, 1u, 0u, 3u, 0u, 0u);
    if (ctx->eax != 0xFFFFFFFFu) {
        CallStdcall(ctx, 0x179228, kernel_bool_call, ctx->eax);
    } else {
        // The copy is made only when the open failed. The final 0 lets the copy replace a file of
        // that name instead of failing on it.
        const uint32_t to = Narrow(ctx, 0x179238, destination), from = Narrow(ctx, 0x179242, source);
        CallStdcall(ctx, 0x17924a, sys_copy_file, from, to, 0u);
        CallStdcall(ctx, 0x17925b, sys_get_file_attributes, Narrow(ctx, 0x179255, destination));
        // Bit 0 is the read-only attribute, which a file copy takes over from its source. It is
        // cleared because TidyUtilityDrive later opens the record for writing; attributes of 0x21,
        // for example, become 0x20.
        const uint32_t attributes = ctx->eax & ~1u;
        CallStdcall(ctx, 0x179271, sys_set_file_attributes, Narrow(ctx, 0x179268, destination), attributes);
    }
    // From here on the record name is the utility-drive path, whether the file was already there
    // or has just been copied. RunEngine looks at its first character to decide whether the drive
    // is tidied.
    SetRecordName(ctx, 0x179285, destination);
}

// Lays out the manager in main's frame: method table, wrapped file manager, record pointer, then
// the name at +12. It has to follow the two naming steps because it takes its own copy of the
// record name; a name changed afterwards wouldn't reach it. The object lives as long as main's
// frame does.
void BuildFileRecordManager(GuestContext* ctx) {
    const uint32_t manager = Local(ctx, kManager);
    Write32(manager, kManagerVtable);
    Write32(manager + kManagerWrapped, kWrappedFileManager);
    Write32(manager + kManagerRecord, 0);
    CallCdecl(ctx, 0x1792c0, wcs_copy, manager + kManagerName, Local(ctx, kRecordName));
    // The try state tells the frame handler how much has been built. It goes up only after the
    // object is complete, so that an exception before this point doesn't treat a half-built
    // manager as one to destroy.
    SetTryState(ctx, 1);
}

// Builds the 56-byte hook in main's frame and publishes its address. StartCore calls it after
// core_init has returned, and the engine field stays 0 until RunEngine knows the engine.
void BuildLogHook(GuestContext* ctx) {
    const uint32_t hook = Local(ctx, kHook);
    Write32(hook, kHookVtable);
    for (uint32_t field = 8; field < 28; field += 4) Write32(hook + field, 0);  // string, engine, event object
    Write8(hook + 28, 0);
    Write32(hook + 32, 5001);
    Write32(hook + 36, 0xFFFFFFFFu);
    Write32(hook + 40, 0xFFFFFFFFu);
    // The three words at 44, 48 and 52 complete the object, whose 56 bytes match the room that
    // kHook reserves in the frame.
    for (uint32_t field = 44; field < 56; field += 4) Write32(hook + field, 0);
    // The global is set once the fields are written, so a reader that finds the hook through it
    // doesn't meet leftover stack contents in them.
    Write32(kLogHookGlobal, hook);
    SetTryState(ctx, 2);
}

// Command line, names, record file, file-record manager, core start-up,
// log hook.
void StartCore(GuestContext* ctx) {
    const uint32_t command_line = Local(ctx, kCommandLine);
    // Clears the whole 4,096-byte buffer, a word at a time. If the launch query then fails, the
    // switch tests and core_init see an empty text and not whatever the stack held.
    for (uint32_t i = 0; i < 4096; i += 4) Write32(command_line + i, 0);
    // The next four calls depend on each other in this order: the names come from the command
    // line, the utility-drive path from the name and the mode, and the manager from the final
    // name.
    ReadLaunchData(ctx);
    ChooseNames(ctx);
    RecordFileToUtilityDrive(ctx);
    BuildFileRecordManager(ctx);
    CallCdecl(ctx, 0x1792d5, file_copy_if_changed, kCopySourceA, kCopyTargetA, 0u);
    CallCdecl(ctx, 0x1792e7, file_copy_if_changed, kCopySourceB, kCopyTargetB, 0u);
    // This value of flag A holds during core start-up only; RunEngine works it out again from the
    // command line.
    Write32(kEngineFlagA, 1);
    Write32(kEngineFlagB, 1);
    // Receives the addresses of objects in the image, the command line and the manager in main's
    // frame. Both frame objects stay in place afterwards, since main doesn't give up its frame
    // while the game runs.
    CallCdecl(ctx, 0x179330, core_init, kCorePackage, command_line, kAllocatorObject, kLogDeviceObject,
              kErrorDeviceObject, kWarningDevice, Local(ctx, kManager), kConfigFactory, 1u);
    BuildLogHook(ctx);
}

// One block per class, in this order: when the class global is 0, the
// registration with the package text (the caller removes it), the record stored into the
// global, then the link.
struct ClassRegistration {
    // global is the address of the word that holds the class record and doubles as the mark that
    // the class is done; package is the address of the text pushed for the registration.
    uint32_t global, package;
    // registration returns the new class record in eax, and link is called without arguments once
    // that record is in the global.
    GuestFunction registration, link;
};
// The fixed array size makes the compiler reject extra rows, but missing rows would become zeros,
// so the count has to be kept in step with the table.
constexpr uint32_t kClassRows = 171;
// The position of a row is part of its meaning: block addresses are worked out from the index, and
// two entries resume at indices 35 and 90. Rows must not be sorted, inserted or removed without
// changing those. Index 35, for example, is the row of global 0x447fbc.
const ClassRegistration kClassRegistrations[kClassRows] = {
    {0x447f68, 0x230498, class_register_actor_base, class_link_actor_base},
    {0x448554, 0x230498, class_register_actor1172_b, class_link_actor1172_b},
    {0x448ba4, 0x230498, class_register_actor2044, class_link_actor2044},
    {0x4483cc, 0x230498, class_register_actor2108, class_link_actor2108},
    {0x448fa8, 0x230498, class_register_actor1172_d, class_link_actor1172_d},
    {0x448040, 0x230498, class_register_actor1196, class_link_actor1196},
    {0x448044, 0x230498, class_register_actor1312, class_link_actor1312},
    {0x44802c, 0x230498, class_register_actor3992, class_link_actor3992},
    {0x448550, 0x230498, class_register_actor1096_a, class_link_actor1096_a},
    {0x448544, 0x230498, class_register_actor1132, class_link_actor1132},
    {0x448548, 0x230498, class_register_actor1212, class_link_actor1212},
    {0x448014, 0x230498, class_register_actor1124_c, class_link_actor1124_c},
    {0x447fa4, 0x230498, class_register_actor1116, class_link_actor1116},
    {0x447fe4, 0x230498, class_register_actor1140, class_link_actor1140},
    {0x3956b4, 0x230498, class_register_actor1124_a, class_link_actor1124_a},
    {0x449044, 0x230498, class_register_actor1128_b, class_link_actor1128_b},
    {0x448bb0, 0x230498, class_register_actor1976, class_link_actor1976},
    {0x3956b0, 0x230498, class_register_actor2000, class_link_actor2000},
    {0x447fd8, 0x230498, class_register_actor1120, class_link_actor1120},
    {0x447ff0, 0x230498, class_register_actor1080_f, class_link_actor1080_f},
    {0x448028, 0x230498, class_register_actor1080_i, class_link_actor1080_i},
    {0x447f80, 0x230498, class_register_actor1548, class_link_actor1548},
    {0x447ffc, 0x230498, class_register_actor1080_h, class_link_actor1080_h},
    {0x3855b4, 0x230498, class_register_actor1104, class_link_actor1104},
    {0x447ff4, 0x230498, class_register_actor1080_g, class_link_actor1080_g},
    {0x448008, 0x230498, class_register_actor1376, class_link_actor1376},
    {0x447ff8, 0x230498, class_register_actor1176_a, class_link_actor1176_a},
    {0x447fe0, 0x230498, class_register_actor1100_a, class_link_actor1100_a},
    {0x448000, 0x230498, class_register_actor1288, class_link_actor1288},
    {0x448004, 0x230498, class_register_actor1320, class_link_actor1320},
    {0x448fb4, 0x230498, class_register_actor2944, class_link_actor2944},
    {0x447f88, 0x230498, class_register_actor1484_a, class_link_actor1484_a},
    {0x447f7c, 0x230498, class_register_actor1848, class_link_actor1848},
    {0x447f8c, 0x230498, class_register_actor1484_b, class_link_actor1484_b},
    {0x447fac, 0x230498, class_register_actor1664, class_link_actor1664},
    {0x447fbc, 0x230498, class_register_actor1304, class_link_actor1304},
    {0x448024, 0x230498, class_register_actor1332, class_link_actor1332},
    {0x448020, 0x230498, class_register_actor1360, class_link_actor1360},
    {0x447f78, 0x230498, class_register_actor1572, class_link_actor1572},
    {0x447fb8, 0x230498, class_register_actor1080_d, class_link_actor1080_d},
    {0x447f70, 0x230498, class_register_actor1080_c, class_link_actor1080_c},
    {0x447fa0, 0x230498, class_register_actor1128_a, class_link_actor1128_a},
    {0x448010, 0x230498, class_register_actor1100_b, class_link_actor1100_b},
    {0x447f6c, 0x230498, class_register_actor1080_b, class_link_actor1080_b},
    {0x447f74, 0x230498, class_register_actor1088_a, class_link_actor1088_a},
    {0x447fdc, 0x230498, class_register_actor1772, class_link_actor1772},
    {0x447f94, 0x230498, class_register_actor1392_b, class_link_actor1392_b},
    {0x447fd0, 0x230498, class_register_actor1392_d, class_link_actor1392_d},
    {0x448bd0, 0x230498, class_register_actor1456, class_link_actor1456},
    {0x447f98, 0x230498, class_register_actor1396_a, class_link_actor1396_a},
    {0x447fc0, 0x230498, class_register_actor1396_b, class_link_actor1396_b},
    {0x447fe8, 0x230498, class_register_actor1432, class_link_actor1432},
    {0x447fec, 0x230498, class_register_actor1412, class_link_actor1412},
    {0x447f90, 0x230498, class_register_actor1392_a, class_link_actor1392_a},
    {0x447fb4, 0x230498, class_register_actor1400, class_link_actor1400},
    {0x447fb0, 0x230498, class_register_actor1436, class_link_actor1436},
    {0x447fcc, 0x230498, class_register_actor1392_c, class_link_actor1392_c},
    {0x447fd4, 0x230498, class_register_actor1404, class_link_actor1404},
    {0x44803c, 0x230498, class_register_actor1080_k, class_link_actor1080_k},
    {0x448bb8, 0x230498, class_register_actor2148_b, class_link_actor2148_b},
    {0x447f9c, 0x230498, class_register_actor2148_a, class_link_actor2148_a},
    {0x448bbc, 0x230498, class_register_actor2480, class_link_actor2480},
    {0x448bc0, 0x230498, class_register_actor3428_b, class_link_actor3428_b},
    {0x447f84, 0x230498, class_register_actor3428_a, class_link_actor3428_a},
    {0x448c24, 0x230498, class_register_actor1096_b, class_link_actor1096_b},
    {0x447fa8, 0x230498, class_register_actor1124_b, class_link_actor1124_b},
    {0x448030, 0x230498, class_register_actor1080_j, class_link_actor1080_j},
    {0x448034, 0x230498, class_register_actor1192, class_link_actor1192},
    {0x448c28, 0x230498, class_register_actor1172_c, class_link_actor1172_c},
    {0x448c74, 0x230498, class_register_actor1144_b, class_link_actor1144_b},
    {0x448018, 0x230498, class_register_actor1172_a, class_link_actor1172_a},
    {0x44801c, 0x230498, class_register_actor1088_b, class_link_actor1088_b},
    {0x447fc4, 0x230498, class_register_actor1080_e, class_link_actor1080_e},
    {0x447fc8, 0x230498, class_register_actor1144_a, class_link_actor1144_a},
    {0x448ba8, 0x230498, class_register_object208_b, class_link_object208_b},
    {0x448f9c, 0x230498, class_register_object120, class_link_object120},
    {0x448fbc, 0x230498, class_register_object84_d, class_link_object84_d},
    {0x448fc0, 0x230498, class_register_object204, class_link_object204},
    {0x448fc8, 0x230498, class_register_object240_b, class_link_object240_b},
    {0x417f30, 0x230498, class_register_object244, class_link_object244},
    {0x448f90, 0x230498, class_register_object228_a, class_link_object228_a},
    {0x448b90, 0x230498, class_register_object1596, class_link_object1596},
    {0x448b94, 0x230498, class_register_object52_f, class_link_object52_f},
    {0x4483b4, 0x230498, class_register_object132_b, class_link_object132_b},
    {0x4483b0, 0x230498, class_register_object208_a, class_link_object208_a},
    {0x448570, 0x230498, class_register_object476_b, class_link_object476_b},
    {0x4483d0, 0x230498, class_register_object2068, class_link_object2068},
    {0x44854c, 0x230498, class_register_object72_d, class_link_object72_d},
    {0x448038, 0x230498, class_register_object52_d, class_link_object52_d},
    {0x3956a8, 0x230498, class_register_object48_a, class_link_object48_a},
    {0x395698, 0x230498, class_register_object64_d, class_link_object64_d},
    {0x3956a4, 0x230498, class_register_object104_d, class_link_object104_d},
    {0x39569c, 0x230498, class_register_object100_e, class_link_object100_e},
    {0x3956a0, 0x230498, class_register_object92_f, class_link_object92_f},
    {0x448828, 0x230498, class_register_object80, class_link_object80},
    {0x417f1c, 0x230498, class_register_object180, class_link_object180},
    {0x417f18, 0x230498, class_register_object3224, class_link_object3224},
    {0x417f10, 0x230498, class_register_object52_c, class_link_object52_c},
    {0x417f0c, 0x230498, class_register_object72_c, class_link_object72_c},
    {0x448b84, 0x230498, class_register_object128_a, class_link_object128_a},
    {0x448b88, 0x230498, class_register_object5020, class_link_object5020},
    {0x44800c, 0x230498, class_register_object152, class_link_object152},
    {0x44839c, 0x230498, class_register_object104_f, class_link_object104_f},
    {0x448398, 0x230498, class_register_object84_a, class_link_object84_a},
    {0x448fc4, 0x230498, class_register_object52_g, class_link_object52_g},
    {0x448c1c, 0x230498, class_register_object84_b, class_link_object84_b},
    {0x4483ac, 0x230498, class_register_object296_a, class_link_object296_a},
    {0x44882c, 0x230498, class_register_object56_b, class_link_object56_b},
    {0x448c20, 0x230498, class_register_object84_c, class_link_object84_c},
    {0x417f14, 0x230498, class_register_object140, class_link_object140},
    {0x448b8c, 0x230498, class_register_object360, class_link_object360},
    {0x417f34, 0x230498, class_register_object492, class_link_object492},
    {0x448fa0, 0x230498, class_register_object716, class_link_object716},
    {0x448bac, 0x230498, class_register_object2004, class_link_object2004},
    {0x448ba0, 0x230498, class_register_object1968, class_link_object1968},
    {0x448048, 0x230498, class_register_object92_g, class_link_object92_g},
    {0x448fb0, 0x230498, class_register_object252, class_link_object252},
    {0x448564, 0x230498, class_register_object56_a, class_link_object56_a},
    {0x3956b8, 0x230498, class_register_object72_a, class_link_object72_a},
    {0x3956c4, 0x230498, class_register_object88_b, class_link_object88_b},
    {0x3956c8, 0x230498, class_register_object72_b, class_link_object72_b},
    {0x3956bc, 0x230498, class_register_object88_a, class_link_object88_a},
    {0x3956c0, 0x230498, class_register_object108_b, class_link_object108_b},
    {0x449048, 0x230498, class_register_object72_s, class_link_object72_s},
    {0x449050, 0x230498, class_register_object128_b, class_link_object128_b},
    {0x44904c, 0x230498, class_register_object88_c, class_link_object88_c},
    {0x448c30, 0x230498, class_register_object44_d, class_link_object44_d},
    {0x448c4c, 0x230498, class_register_object56_d, class_link_object56_d},
    {0x448c34, 0x230498, class_register_object60, class_link_object60},
    {0x448c48, 0x230498, class_register_object72_i, class_link_object72_i},
    {0x448c50, 0x230498, class_register_object72_j, class_link_object72_j},
    {0x448c3c, 0x230498, class_register_object72_f, class_link_object72_f},
    {0x448c58, 0x230498, class_register_object72_l, class_link_object72_l},
    {0x448c5c, 0x230498, class_register_object72_m, class_link_object72_m},
    {0x448c60, 0x230498, class_register_object72_n, class_link_object72_n},
    {0x448c44, 0x230498, class_register_object72_h, class_link_object72_h},
    {0x448c68, 0x230498, class_register_object72_p, class_link_object72_p},
    {0x448c70, 0x230498, class_register_object72_r, class_link_object72_r},
    {0x448c6c, 0x230498, class_register_object72_q, class_link_object72_q},
    {0x448c54, 0x230498, class_register_object72_k, class_link_object72_k},
    {0x448c64, 0x230498, class_register_object72_o, class_link_object72_o},
    {0x448c40, 0x230498, class_register_object72_g, class_link_object72_g},
    {0x448c38, 0x230498, class_register_object72_e, class_link_object72_e},
    {0x448394, 0x230498, class_register_object104_e, class_link_object104_e},
    {0x4483a0, 0x230498, class_register_object196_a, class_link_object196_a},
    {0x448fa4, 0x230498, class_register_object236, class_link_object236},
    {0x4483a4, 0x230498, class_register_object44_c, class_link_object44_c},
    {0x448558, 0x230498, class_register_object104_g, class_link_object104_g},
    {0x448b34, 0x230498, class_register_object220, class_link_object220},
    {0x448b74, 0x230498, class_register_object4016, class_link_object4016},
    {0x44855c, 0x230498, class_register_object48_b, class_link_object48_b},
    {0x448560, 0x230498, class_register_object196_b, class_link_object196_b},
    {0x448b98, 0x230498, class_register_object52_e, class_link_object52_e},
    {0x448b9c, 0x230498, class_register_object56_c, class_link_object56_c},
    {0x477724, 0x25e608, client_class_register, client_class_link},
    {0x477778, 0x25e608, class_register_size300, class_link_init_size300},
    {0x4495b8, 0x254c48, class_register_object228_b, class_link_object228_b},
    {0x4495bc, 0x254c48, class_register_object1304, class_link_object1304},
    {0x4495c0, 0x254c48, class_register_object4868, class_link_object4868},
    {0x4495c4, 0x254c48, class_register_object4872, class_link_object4872},
    {0x4495c8, 0x254c48, class_register_object4880, class_link_object4880},
    {0x4495cc, 0x254c48, class_register_object296_b, class_link_object296_b},
    {0x4753ec, 0x260968, class_register_object524, class_link_object524},
    {0x449af8, 0x25abbc, class_register_actor1960, class_link_actor1960},
    {0x449a8c, 0x258f74, class_register_actor2556, class_link_actor2556},
    {0x449a7c, 0x258f74, class_register_actor1176_b, class_link_actor1176_b},
    {0x449a84, 0x258f74, class_register_object156, class_link_object156},
    {0x449a88, 0x258f74, class_register_object664, class_link_object664},
    {0x449a98, 0x258f74, class_register_object72_t, class_link_object72_t},
    {0x449a9c, 0x258f74, class_register_object88_d, class_link_object88_d},
    {0x449aa0, 0x258f74, class_register_object316, class_link_object316},
};
// Each block is 31 bytes: cmp [global], reg; jne; push package; call registration;
// add esp, 4; mov [global], eax; call link. The compared register holds 0 all through the
// table; the entries that resume the table test the globals against 0 as well, whatever
// that register holds when they are entered.
constexpr uint32_t kFirstClassBlock = 0x179535, kClassBlockBytes = 31;
// Names the point inside a block at which work starts. Later steps leave out what comes before
// them, so kLink neither registers the class nor writes its global.
enum class ClassStep { kTest, kRegister, kLink };

// Runs the table from the given row to the end. The step applies to the first row only, because
// the loop sets it back to kTest, so a resumed run finishes one block part-way and handles the
// rest in full.
void RegisterClasses(GuestContext* ctx, uint32_t row, ClassStep step) {
    for (; row < kClassRows; ++row, step = ClassStep::kTest) {
        const ClassRegistration& r = kClassRegistrations[row];
        const uint32_t block = kFirstClassBlock + kClassBlockBytes * row;
        if (step == ClassStep::kTest) {
            // A class whose global is already filled is passed over entirely, its link included.
            // This lets a class that was registered earlier, say through another class's start-up,
            // appear in the table without being registered twice.
            if (Read32(r.global) != 0) continue;
            Push(ctx, r.package);
        }
        // A start at kRegister comes in at the call itself, after the push, so the package text
        // isn't pushed again here.
        if (step != ClassStep::kLink) {
            Call(ctx, block + 18, r.registration);
            // The registration is cdecl and leaves its argument on the stack. Without this step
            // esp would sink by 4 bytes for every class registered.
            ctx->esp += 4;
            // The record is stored before the link call, so the link and whatever it calls can
            // already find the class through its global.
            Write32(r.global, ctx->eax);
        }
        Call(ctx, block + 31, r.link);
    }
    // The address just past the last block: 0x179535 + 31 * 171 = 0x17a9ea. The two remaining
    // calls follow directly, each 5 bytes long, which gives the return addresses end + 5 and end +
    // 10.
    const uint32_t end = kFirstClassBlock + kClassBlockBytes * kClassRows;
    Call(ctx, end + 5, class_link_object928);
    Call(ctx, end + 10, class_link_sound_manager);
}

// The iteration, before and after the loading screen's end, over the objects of the 1,848-byte actor class: with
// a level name the first object is passed over. Returns the object taken, or 0.
uint32_t PackageActor(GuestContext* ctx, uint32_t ret) {
    // The iterator is two words in the frame: the class sought and the current index. It is set up
    // again on each call, so the second search starts from the beginning and follows the same rule
    // as the first.
    const uint32_t iterator = Local(ctx, kIterator);
    ClassGetInline(ctx, kActor1848Class, ret, ret + 0xb);
    Write32(iterator, ctx->eax);
    // The index starts at -1, before the first object, and the first object_iterator_next call
    // moves it on from there.
    Write32(iterator + 4, 0xFFFFFFFFu);
    if (ctx->eax == 0) {
        CallCdecl(ctx, ret + 0x29, guest_assert_fail, kAssertExpression, kAssertFile, kAssertLine);
        // tree-check assert-then-stop: a null class global after registration stops the program
        Unreachable(ctx, ret + 0x29);
    }
    CallThiscall(ctx, ret + 0x33, object_iterator_next, iterator);
    // Decided from the level name that ChooseNames wrote. Given two actors of the class, an empty
    // level name returns the first and a level name returns the second; with only one actor and a
    // level name the result is 0.
    bool pass_over = Read8(Local(ctx, kLevelName)) != 0;
    // An index at or beyond the object count means the search is over. The comparison is signed
    // because the index starts out as -1.
    while (S32(Read32(iterator + 4)) < S32(Read32(kObjectCount))) {
        // The index counts objects, not bytes: the table's base is read from its global each time,
        // and the entry is 4 bytes times the index further on.
        const uint32_t object = Read32(Read32(kObjectTableData) + 4 * Read32(iterator + 4));
        if (!pass_over) return object;
        // Cleared after one object, so at most one is passed over however many there are.
        pass_over = false;
        CallThiscall(ctx, ret + 0x68, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
    return 0;
}

// The record file gets a fresh write time, and of the files on the utility drive
// the 15 newest are kept (of at most 50 listed).
void TidyUtilityDrive(GuestContext* ctx) {
    const uint32_t io = Local(ctx, kIoWord), listing = Local(ctx, kListing), path = Local(ctx, kDeletePath);
    const uint32_t name = Narrow(ctx, 0x17ab45, Local(ctx, kRecordName));
    // Asks for read and write access, share mode 0 and disposition 3, so the record must already
    // exist and have no other open handle. Clearing the read-only attribute on the copy prepared
    // for this.
    CallStdcall(ctx, 0x17ab5b, sys_create_file, name, 0xC0000000u, 0u, 0u, 3u, 0x80u, 0u);
    ctx->esi = ctx->eax;
    // Reads the first 4 bytes so that the same bytes can be written back: the contents stay as
    // they were while the write time becomes current. That puts the record among the newest files
    // in the sort below. The word at io + 4 receives the transferred byte count.
    CallStdcall(ctx, 0x17ab70, sys_read_file, ctx->esi, io, 4u, io + 4, 0u);
    // Reading moved the file position to 4. It has to return to 0, or the write would put the
    // first word over the second.
    CallStdcall(ctx, 0x17ab7c, sys_set_file_pointer, ctx->esi, 0u, 0u, 0u);
    CallStdcall(ctx, 0x17ab91, sys_write_file, ctx->esi, io, 4u, io + 4, 0u);
    CallStdcall(ctx, 0x17ab98, kernel_bool_call, ctx->esi);

    CallStdcall(ctx, 0x17abaa, sys_find_first_file, kHousekeepingPattern, listing);
    // No match, or a search that can't be opened, ends the tidying here, with the record's write
    // time already renewed.
    if (ctx->eax == 0xFFFFFFFFu) return;
    ctx->esi = ctx->eax;  // the search is left open
    // The first search call has filled record 0, so counting starts at 1 and the next result goes
    // to index 1.
    uint32_t count = 1;
    for (;;) {
        CallStdcall(ctx, 0x17abd0, sys_find_next_file, ctx->esi, listing + kFindRecordBytes * count);
        // The limit is tested after the call. At a count of 50 one more record is fetched into
        // index 50, which is why the listing has a 51st place, but it isn't counted.
        if (ctx->eax == 0 || count == kListedMax) break;
        count += 1;
        YieldCheck(ctx);
    }
    Call(ctx, 0x17abe9, last_error_get);
    // Error 18 is the system's "no more files", the normal end of a listing; other codes are
    // logged, and the files found so far are still dealt with.
    if (ctx->eax != kNoMoreFiles) LogLine(ctx, 0x17abfb, kErrorDevice, kListingFailedLine);
    // With 15 files or fewer nothing would be deleted, so the sort and the log lines are left out
    // as well.
    if (count <= kKeptFiles) return;
    // Both loops below depend on this order: the newest files must come first for indices 0 to 14
    // to be the ones kept.
    CallCdecl(ctx, 0x17ac12, find_records_sort_newest_first, listing, count);
    for (uint32_t i = 0; i < kKeptFiles; ++i) {
        LogWide(ctx, 0x17ac42, kKeptFormat, Wide(ctx, 0x17ac33, listing + kFindRecordBytes * i + kFindName));
        YieldCheck(ctx);
    }
    // With 20 files listed, indices 15 to 19 are deleted, the five oldest. Files beyond the 50
    // listed aren't touched in this run.
    for (uint32_t i = kKeptFiles; i < count; ++i) {
        const uint32_t file = listing + kFindRecordBytes * i + kFindName;
        LogWide(ctx, 0x17ac7a, kDeletedFormat, Wide(ctx, 0x17ac6b, file));
        // A listing record carries only the file name, so the full path for the deletion is
        // printed into a separate buffer, which each pass overwrites.
        CallCdecl(ctx, 0x17ac8e, crt_sprintf, path, kDeletePathFormat, file);
        CallStdcall(ctx, 0x17ac96, sys_delete_path, path);
        if (ctx->eax == 0) LogLine(ctx, 0x17aca9, kLogDevice, kDeleteFailedLine);
        YieldCheck(ctx);
    }
}

// The command of the key 0x262c6c, prefixed, run on the first viewport.
void RunStartupCommand(GuestContext* ctx, uint32_t engine) {
    // Three strings live in the frame: the command, its prefix and their join. The try state
    // follows them, with 3, 4 and 5 each meaning one more string has been built, so that an
    // exception destroys only those that exist.
    const uint32_t command = Local(ctx, kCommand), prefix = Local(ctx, kPrefix), joined = Local(ctx, kJoined);
    // Three zero words make an empty string, which can be destroyed even if no command is found.
    // RunEngine does that near its end, on the way out, and not this helper.
    Write32(command, 0);
    Write32(command + 4, 0);
    Write32(command + 8, 0);
    SetTryState(ctx, 3);
    CallCdecl(ctx, 0x17ae2b, parse_string_value, Local(ctx, kCommandLine), kCommandKey, command);
    if (ctx->eax == 0) return;
    CallThiscall(ctx, 0x17ae46, wide_string_construct_text, prefix, kCommandPrefixText);
    SetTryState(ctx, 4);
    // The string object is the prefix, the second argument receives the result and the third is
    // the text added, so joined becomes the prefix followed by the command.
    CallThiscall(ctx, 0x17ae5a, wide_string_concat, prefix, joined, command);
    SetTryState(ctx, 5);
    CallThiscall(ctx, 0x17ae68, wide_string_assign, command, joined);
    // The state is lowered before the string is destroyed, so an exception inside the destruction
    // doesn't lead to the same string being destroyed a second time. The prefix below is handled
    // in the same way.
    SetTryState(ctx, 4);
    DestroyTemporary(ctx, joined, 0x17ae7a, 0x17ae82);
    SetTryState(ctx, 3);
    DestroyTemporary(ctx, prefix, 0x17ae96, 0x17ae9e);
    const uint32_t client = Read32(engine + kEngineClient);
    // The client is tested before its count is read, and the count before the first viewport is
    // fetched. In each case the command is dropped without a message and start-up goes on.
    if (client == 0 || Read32(client + kClientViewportCount) == 0) return;
    const uint32_t viewport = Read32(Read32(client + kClientViewports));
    if (viewport == 0) return;
    // The object that takes commands is embedded in the viewport at +44 and has a method table of
    // its own. Its own address, not the viewport's, is therefore used both for the lookup and as
    // this.
    const uint32_t commands = viewport + kViewportCommands;
    // The log device goes along as the last argument, read at this moment, so a device swapped in
    // by the warning switch is the one passed.
    CallThiscall(ctx, 0x17aee0, VirtualTarget(commands, 0), commands, CountedText(command), Read32(kLogDevice));
}

// The cache copy of the actor's folder.
void CopyActorFolder(GuestContext* ctx, uint32_t actor) {
    // The listing has been finished with by now, so the path buffers that share its room can be
    // filled again.
    const uint32_t a = Local(ctx, kSourcePath), b = Local(ctx, kDestinationPath);
    const uint32_t text = Read32(actor + kActorCacheFolder);
    // Source and target are built from the same folder text and differ only in their formats.
    CallCdecl(ctx, 0x17b03f, wcs_format_1024, a, kCacheSourceFormat, text);
    CallCdecl(ctx, 0x17b052, wcs_format_1024, b, kCacheTargetFormat, text);
    CallCdecl(ctx, 0x17b065, output_device_logf, Read32(kLogDevice), kCacheCopyFormat, a, b);
    const double t = NowSeconds(ctx, 0x17b074, tick_seconds);
    // The paths are narrowed after the clock has been read, so the logged time includes the
    // conversions as well as the copy. The target is converted first, but the copy takes the
    // source first.
    const uint32_t to = Narrow(ctx, 0x17b08a, b), from = Narrow(ctx, 0x17b094, a);
    CallCdecl(ctx, 0x17b09c, file_copy_if_changed, from, to, 0u);
    const double seconds = NowSeconds(ctx, 0x17b0ab, tick_seconds) - t;
    CallCdecl(ctx, 0x17b0d8, output_device_logf, Read32(kLogDevice), kCacheCopiedFormat, a, b, LowDouble(seconds),
              HighDouble(seconds));
}

// The free memory now, and the lowest seen, which the main loop goes on lowering.
void ReportMemory(GuestContext* ctx) {
    const uint32_t status = Local(ctx, kStatus);
    LogLine(ctx, 0x17b0f0, kLogDevice, kMemoryLine);
    // The caller has to put the structure's size, 32 bytes, in its first word before the query.
    Write32(status, 32);
    CallStdcall(ctx, 0x17b104, sys_memory_status, status);
    // The word at +12 is the free physical memory in bytes; the shift turns it into whole
    // kilobytes. 5,242,880 bytes give 5120, and a remainder is dropped.
    const uint32_t kb = Read32(status + 12) >> 10;
    CallCdecl(ctx, 0x17b11e, output_device_logf, Read32(kLogDevice), kFreeKbFormat, kb);
    // The lowest value only goes down: with 6000 stored and 5120 free it becomes 5120, and with
    // 4000 stored it stays. A negative value is left alone, however much memory is free.
    if (S32(Read32(kLowestFreeKb)) >= 0 && S32(Read32(kLowestFreeKb)) > S32(kb)) Write32(kLowestFreeKb, kb);
    CallCdecl(ctx, 0x17b147, output_device_logf, Read32(kLogDevice), kLowestKbFormat, Read32(kLowestFreeKb));
    // Keeps the lowest value as it was at the end of start-up, apart from the global that goes on
    // changing.
    Write32(kStartFreeKb, Read32(kLowestFreeKb));
}

// Engine flags, the engine, preloads, reports and the main loop.
void RunEngine(GuestContext* ctx) {
    // Works in four stages: flags from the switches, creation of the engine, preloading with its
    // reports, and the main loop. It returns early when no engine comes back, and the caller then
    // goes to its sleep loop.
    Write32(kEngineFlagC, 1);
    Call(ctx, 0x17aa0b, command_line_text);
    CallCdecl(ctx, 0x17aa16, command_line_has_switch, ctx->eax, kSwitchA);
    // Saved in a host variable because eax is overwritten by the next guest call, while the answer
    // is needed twice.
    const uint32_t switch_a = ctx->eax;
    Write32(kEngineFlagA, switch_a == 0 ? 1 : 0);
    Write32(kEngineFlagD, 0);
    Write32(kEngineFlagE, 1);
    uint32_t flag_f = 1;
    // Switch A decides two flags. When present, flag A is 0 and flag F is 1 without looking
    // further; when absent, flag A is 1 and flag F says whether switch B was given.
    if (switch_a == 0) {
        Call(ctx, 0x17aa3d, command_line_text);
        CallCdecl(ctx, 0x17aa48, command_line_has_switch, ctx->eax, kSwitchB);
        flag_f = ctx->eax != 0 ? 1 : 0;
    }
    Write32(kEngineFlagF, flag_f);
    CallCdecl(ctx, 0x17aa6a, command_line_has_switch, Local(ctx, kCommandLine), kWarningSwitch);
    // Done before the engine is created, so the lines that engine_create logs go to the warning
    // device as well.
    if (ctx->eax != 0) Write32(kLogDevice, kWarningDevice);

    // The name and the mode are handed over before engine_create because that routine starts the
    // loading screen.
    CallThiscall(ctx, 0x17aa8c, loading_screen_set_name, kLoadingScreen, Local(ctx, kLevelName));
    CallThiscall(ctx, 0x17aa9c, loading_screen_set_mode, kLoadingScreen, Read32(kStartupMode));
    Call(ctx, 0x17aaa1, engine_create);
    // The guest's ebx holds the engine across the calls that follow, and the host constant beside
    // it serves the code here.
    ctx->ebx = ctx->eax;
    const uint32_t engine = ctx->ebx;
    if (engine == 0) return;
    // Kept in the frame for the report near the end, which logs the time from this point to the
    // end of preloading.
    WriteF64(Local(ctx, kStartTime), NowSeconds(ctx, 0x17aab6, tick_seconds));

    const uint32_t device = Read32(engine + kEngineRenderDevice);
    // A frame left pending by the loading screen is dealt with by one virtual call on the viewport
    // owner, given the client's first viewport. The word is cleared afterwards so that the frame
    // isn't taken as pending again.
    if (Read32(device + kDevicePendingFrame) != 0) {
        const uint32_t owner = Read32(engine + kEngineViewportOwner);
        const uint32_t viewport = Read32(Read32(Read32(engine + kEngineClient) + kClientViewports));
        CallThiscall(ctx, 0x17aaf4, VirtualTarget(owner, kShowViewportSlot), owner, viewport);
        Write32(device + kDevicePendingFrame, 0);
    }
    LogLine(ctx, 0x17ab0b, kLogDevice, kEngineCreatedLine);
    // Both modes are cleared only now: engine_create reads the record mode to decide whether a
    // loading screen is started and waited for.
    Write32(kRecordMode, 0);
    Write32(kPlaybackMode, 0);
    // Start-up's file reads are over, so an open record is closed and its pointer set to 0, which
    // stops the manager from using it again. This comes before the tidying, which opens the record
    // file with share mode 0.
    const uint32_t manager = Local(ctx, kManager), archive = Read32(manager + kManagerRecord);
    if (archive != 0) {
        CallThiscall(ctx, 0x17ab20, VirtualTarget(archive, kRecordCloseSlot), archive);
        Write32(manager + kManagerRecord, 0);
    }
    Write32(kPlaybackMode, 0);
    Write32(kRecordMode, 0);
    // Only a record name that starts with a lower-case z is on the utility drive. A name that
    // stayed as chosen, as in mode 0 or when recording, normally skips the tidying.
    if (Read16(Local(ctx, kRecordName)) == 'z') TidyUtilityDrive(ctx);

    if (const uint32_t actor = PackageActor(ctx, 0x17acd4); actor != 0) {
        const uint32_t packages = CountedText(actor + kActorPackages);
        // The actor's packages are copied to the cache before they are preloaded, from the same
        // text. No such actor means neither step is done.
        CallCdecl(ctx, 0x17ad6a, package_list_copy_to_cache, packages, 0u);
        CallCdecl(ctx, 0x17ad75, package_list_preload, packages, 1u);
    }
    if (Read32(kStartupMode) != 0) {
        CallCdecl(ctx, 0x17ad95, package_list_preload, kFirstPreloadList, 0u);
        // The calls are 14 bytes apart in the guest, so the return addresses run from 0x17ada3 to
        // 0x17ada3 + 56 = 0x17addb. Each list pointer is read just before its call.
        for (uint32_t i = 0; i < 5; ++i) CallCdecl(ctx, 0x17ada3 + 14 * i, package_list_preload, Read32(kPreloadLists[i]), 0u);
    }
    CallCdecl(ctx, 0x17adef, localize_in_section_c, kTitleKey, kProgramName, 0u);
    // The localized title goes out as an event line, numbered 788, so the devices can tell it from
    // ordinary log text.
    CallCdecl(ctx, 0x17ae00, output_device_logf_event, Read32(kLogDevice), kTitleEvent, ctx->eax);
    RunStartupCommand(ctx, engine);
    // Filled in after the start-up command has run; until then the hook has no engine to pass
    // anything to.
    Write32(Local(ctx, kHook) + kHookEngine, engine + kEngineInterface);
    if (Read32(kStartupMode) == 0) CallCdecl(ctx, 0x17af0b, package_list_preload, kMode0PreloadList, 0u);
    const double start = ReadF64(Local(ctx, kStartTime)), now = NowSeconds(ctx, 0x17af18, tick_seconds);
    // Three doubles go out as six words: the elapsed time, the start and the present time. The
    // order has to match the format text.
    CallCdecl(ctx, 0x17af4f, output_device_logf, Read32(kLogDevice), kStartTimesFormat, LowDouble(now - start),
              HighDouble(now - start), LowDouble(start), HighDouble(start), LowDouble(now), HighDouble(now));

    if (Read32(kStartupMode) != 0) {
        // The screen is first told to finish and then waited for. The other way round, the wait
        // would be for something nobody had asked for yet. Mode 0 does neither.
        CallThiscall(ctx, 0x17af64, loading_screen_finish, kLoadingScreen);
        CallThiscall(ctx, 0x17af6e, screen_thread_wait_finished, kLoadingScreen);
        LogLine(ctx, 0x17af7f, kLogDevice, kLoadedLine);
        // The actor is looked up again instead of being kept from before, under the same
        // level-name rule.
        const uint32_t actor = PackageActor(ctx, 0x17afa0);
        // The count beside the folder text has to be above 1; 0 and 1 are taken as no folder, and
        // the copy is left out.
        if (actor != 0 && S32(Read32(actor + kActorCacheFolder + 4)) > 1) CopyActorFolder(ctx, actor);
    }
    ReportMemory(ctx);
    if (Read32(kExitRequest) == 0) {
        // The main loop gets the engine in edi and not on the stack, so the register has to be set
        // right before the call.
        ctx->edi = engine;
        Call(ctx, 0x17b164, engine_main_loop);
    }
    // Ends the command string that RunStartupCommand built, whether or not a command was found,
    // and the try state returns to 2, its value from before that string existed.
    DestroyTemporary(ctx, Local(ctx, kCommand), 0x17b17e, 0x17b186);
    SetTryState(ctx, 2);
}

// The row numbers in these names count from 1, while RegisterClasses counts from 0: row 36 is
// index 35 and row 91 is index 90.
enum class MainEntry { kStart, kAfterProgramName, kLinkOfRow36, kInsidePushOfRow91 };

// One body serves the normal start and three entries into the middle of main. The later entries
// expect ebp to be main's frame already and leave out the steps before their address; all of them
// then go on to RunEngine.
void guest_main_body_from(GuestContext* ctx, MainEntry entry) {
    switch (entry) {
        case MainEntry::kStart:
            Push(ctx, ctx->ebp);
            ctx->ebp = ctx->esp;
            // The guard frame is built by hand: the try state at ebp-4, starting at -1 for
            // "nothing to undo", the handler at ebp-8, and the previous record's address at
            // ebp-12.
            Push(ctx, 0xFFFFFFFFu);
            Push(ctx, kFrameHandler);
            ctx->eax = Read32(Fs(ctx, 0));
            Push(ctx, ctx->eax);
            // Links the record into the thread's handler chain. The old head was pushed just
            // before, so the chain can be restored when the frame is left.
            Write32(Fs(ctx, 0), ctx->esp);
            // crt_chkstk takes the size in eax and lowers esp itself, probing the stack page by
            // page, which a frame of more than one page needs.
            ctx->eax = kLocals;
            Call(ctx, 0x178e12, crt_chkstk);
            Push(ctx, ctx->ebx);
            Push(ctx, ctx->esi);
            Push(ctx, ctx->edi);
            // The saved esp at ebp-16 is what the exception runtime goes back to when the catch
            // block takes over, so it is stored after the last register push.
            Write32(ctx->ebp - 0x10, ctx->esp);
            // State 0 marks the inside of the try block. From here on an exception reaches the
            // catch entry at the end of the file.
            SetTryState(ctx, 0);
            FillNativeLookups();
            Write32(kStartupFlag, 1);
            Call(ctx, 0x178f0b, platform_base_name_get);
            // The arguments are pushed separately and left on the stack because the return
            // address, 0x178f16, is an entry of its own. The code there removes them, so both ways
            // in find the same stack.
            PushArgs(ctx, kProgramName, ctx->eax);
            Call(ctx, 0x178f16, wcs_copy);
            [[fallthrough]];
        case MainEntry::kAfterProgramName:
            // Drops the two arguments of the name copy, 8 bytes, for the normal start and for an
            // entry at this address alike.
            ctx->esp += 8;
            StartCore(ctx);
            RegisterClasses(ctx, 0, ClassStep::kTest);
            break;
        case MainEntry::kLinkOfRow36:
            // The entry 0x17998c is the link call of index 35: that block starts at 0x179535 + 31
            // * 35 = 0x179972, and the link call is 26 bytes in.
            RegisterClasses(ctx, 35, ClassStep::kLink);
            break;
        case MainEntry::kInsidePushOfRow91:
            // The block of index 90 starts at 0x17a01b, so 0x17a026 is 11 bytes in, within the
            // push that takes bytes 8 to 12. The push's last two bytes, 23 00, act as this
            // instruction, and execution then meets the registration call at byte 13.
            ctx->eax &= Read32(ctx->eax);  // and eax, [eax]
            RegisterClasses(ctx, 90, ClassStep::kRegister);
            break;
    }
    RunEngine(ctx);
    // Reached when the main loop returns, when an exit request skipped it or when no engine was
    // created. The thread stays here, waking every 100 ms for a yield check, so the body doesn't
    // return to its caller.
    for (;;) {
        CallStdcall(ctx, 0x17b19a, sys_sleep_ms, 100u);
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// cdecl (three words, never read): returns (with 0) only through its catch block.
GUEST_TRY_FUNCTION(0x178df0, guest_main) { guest_main_body_from(ctx, MainEntry::kStart); }
// These entries are registered at addresses inside main, and each only names the point at which
// the shared body takes up the work.
GUEST_ENTRY(0x178f16, guest_main_entry_178f16) { guest_main_body_from(ctx, MainEntry::kAfterProgramName); }
GUEST_ENTRY(0x17998c, guest_main_entry_17998c) { guest_main_body_from(ctx, MainEntry::kLinkOfRow36); }
GUEST_ENTRY(0x17a026, guest_main_entry_17a026) { guest_main_body_from(ctx, MainEntry::kInsidePushOfRow91); }

// The catch block: the error device's fatal handler, then the continuation's address.
GUEST_ENTRY(0x17b309, guest_main_17b309) {
    // The handler is called on the error device object itself, whose address is fixed, and not
    // through the global that holds the current error device.
    CallThiscall(ctx, 0x17b313, error_device_handle_error, kErrorDeviceObject);
    // A catch block tells the exception runtime where to go on by returning an address in eax;
    // here that is the entry below.
    ctx->eax = kCatchContinuation;
    return Ret(ctx);
}
// The catch continuation: main's epilogue, returning 0.
GUEST_ENTRY(0x17b319, guest_main_17b319) {
    ctx->eax = 0;
    // Undoes the guard frame that the start built, which takes this record out of the thread's
    // handler chain before main returns.
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
