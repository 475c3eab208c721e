// Start-up initialisers that construct one global object each at a fixed address and
// register its exit-time routine, and the exit-time routines that destroy them (also
// those of function-local statics that routines elsewhere register on first use).
#include "runtime/kit/kit.h"

// Runs constructors of global objects at start-up and their destructors at exit, driven by two
// tables. A guest entry point passes its own address to ObjectInitialiser, which finds the row,
// constructs the object through ecx and then registers the row's exit routine with crt_atexit.
// That routine is itself a guest entry point, which goes through ExitDestructor to the second
// table and jumps to the destructor. The exit routine's address links the two tables, and the
// object address must agree in both. A few exit routines do not fit the table and have bodies of
// their own.
GUEST_EXTERN(0x18df37, crt_atexit);
GUEST_EXTERN(0x11220, saving_archive_construct);
GUEST_EXTERN(0x11ff0, dyn_array_construct);
GUEST_EXTERN(0x109790, record48_holder_construct);
GUEST_EXTERN(0x637e0, named_object_list_construct);
GUEST_EXTERN(0x10a7c0, mip_level_construct_default);
GUEST_EXTERN(0x16fa90, loading_screen_construct);

// Arrays share one constructor but need a destructor that suits their elements, so these are not
// interchangeable. Two names differ only in their address suffix (elem4_d at 0x38430 and at
// 0x10a480); they are separate guest routines, and a row must name the right one.
GUEST_EXTERN(0x35e40, archive_base_destruct);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x38430, dyn_array_destroy_elem4_d_38430);
GUEST_EXTERN(0x3d960, string_record60_array_destroy);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x1097b0, record48_holder_destruct);
GUEST_EXTERN(0x63450, dyn_array_destroy_elem4_e_63450);
GUEST_EXTERN(0x9b750, string_map_destroy);
GUEST_EXTERN(0x8fd50, elem64_destroy);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x6dab0, dyn_array_destroy_elem24_6dab0);
GUEST_EXTERN(0x10a480, dyn_array_destroy_elem4_d_10a480);
GUEST_EXTERN(0x64170, object204_entry_destroy);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x16fb50, loading_screen_destruct);

namespace guest {
namespace {

// Describes an initialiser that takes nothing but ecx and pushes nothing for its constructor. One
// that does more, such as passing arguments, cannot be expressed as a row and needs its own body.
struct GlobalObjectInit {
    // The initialiser's guest address is both the search key and the base from which the two
    // return addresses are computed.
    uint32_t initialiser, object;
    GuestFunction constructor;
    // A guest address, not a host function, because crt_atexit receives it as a plain word on the
    // guest stack. It must itself be a guest entry point: most are rows of kExitRoutines, while
    // 0x1aec00 has its body further down and 0x1aeb40 and 0x1aebc0 have theirs in
    // static_initialisers.cpp.
    uint32_t exit_routine;
};

// One row per initialiser: ecx = object, call its constructor, register the exit routine.
constexpr GlobalObjectInit kInitialisers[] = {
    {0x1a5f60, 0x2f521c, saving_archive_construct, 0x1aeb20},
    {0x1ac060, 0x381030, dyn_array_construct, 0x1aeb40},
    {0x1ac080, 0x381024, dyn_array_construct, 0x1aeb50},
    {0x1ac0b0, 0x385100, dyn_array_construct, 0x1aeb60},
    {0x1ac0d0, 0x38511c, dyn_array_construct, 0x1aeb70},
    {0x1ac0f0, 0x385128, dyn_array_construct, 0x1aeb80},
    {0x1ac110, 0x3850e8, dyn_array_construct, 0x1aeb90},
    {0x1ac130, 0x38514c, dyn_array_construct, 0x1aeba0},
    {0x1ac150, 0x38510c, dyn_array_construct, 0x1aebb0},
    {0x1ac170, 0x385140, dyn_array_construct, 0x1aebc0},
    {0x1ac190, 0x3850f4, dyn_array_construct, 0x1aebd0},
    {0x1ac1b0, 0x385134, dyn_array_construct, 0x1aebe0},
    {0x1ac1f0, 0x395628, record48_holder_construct, 0x1aebf0},
    {0x1ac280, 0x417f20, named_object_list_construct, 0x1aec00},
    {0x1ae3c0, 0x448fd8, dyn_array_construct, 0x1aec40},
    {0x1ae3e0, 0x448fe4, dyn_array_construct, 0x1aec50},
    {0x1ae400, 0x448ff0, dyn_array_construct, 0x1aec60},
    {0x1ae420, 0x448ffc, dyn_array_construct, 0x1aec70},
    {0x1ae440, 0x449008, dyn_array_construct, 0x1aec80},
    {0x1ae460, 0x449014, dyn_array_construct, 0x1aec90},
    {0x1ae480, 0x449020, dyn_array_construct, 0x1aeca0},
    {0x1ae4a0, 0x44902c, dyn_array_construct, 0x1aecb0},
    {0x1ae4c0, 0x449038, dyn_array_construct, 0x1aecc0},
    {0x1aea20, 0x44d2d8, dyn_array_construct, 0x1aecd0},
    {0x1aea40, 0x44d2e4, dyn_array_construct, 0x1aece0},
    {0x1aea60, 0x44dbe4, dyn_array_construct, 0x1aed00},
    {0x1aea80, 0x45fc10, mip_level_construct_default, 0x1aed10},
    {0x1aeaa0, 0x45fc40, mip_level_construct_default, 0x1aed20},
    {0x1aeac0, 0x46bbe4, dyn_array_construct, 0x1aed30},
    {0x1aeb00, 0x477d90, loading_screen_construct, 0x1aed90},
};

// The counterpart of GlobalObjectInit, searched by exit routine. Some rows have no initialiser
// row, for example 0x1aec30 and 0x1aecf0: their objects are function-local statics, registered by
// the code that first uses them.
struct GlobalObjectExit {
    uint32_t exit_routine, object;
    GuestFunction destructor;
};

// One row per exit routine: ecx = object, then a jump to its destructor.
constexpr GlobalObjectExit kExitRoutines[] = {
    {0x1aeb20, 0x2f521c, archive_base_destruct},
    {0x1aeb50, 0x381024, dyn_array_destroy_elem4_b},
    {0x1aeb60, 0x385100, dyn_array_destroy_elem4_d_38430},
    {0x1aeb70, 0x38511c, dyn_array_destroy_elem4_d_38430},
    {0x1aeb80, 0x385128, dyn_array_destroy_elem4_b},
    {0x1aeb90, 0x3850e8, dyn_array_destroy_elem4_d_38430},
    {0x1aeba0, 0x38514c, dyn_array_destroy_elem4_d_38430},
    {0x1aebb0, 0x38510c, dyn_array_destroy_elem4_d_38430},
    {0x1aebd0, 0x3850f4, string_record60_array_destroy},
    {0x1aebe0, 0x385134, wide_string_array_destroy},
    {0x1aebf0, 0x395628, record48_holder_destruct},
    {0x1aec30, 0x448bd8, elem64_destroy},
    {0x1aec40, 0x448fd8, wide_string_destroy},
    {0x1aec50, 0x448fe4, wide_string_destroy},
    {0x1aec60, 0x448ff0, wide_string_destroy},
    {0x1aec70, 0x448ffc, wide_string_destroy},
    {0x1aec80, 0x449008, wide_string_destroy},
    {0x1aec90, 0x449014, wide_string_destroy},
    {0x1aeca0, 0x449020, wide_string_destroy},
    {0x1aecb0, 0x44902c, wide_string_destroy},
    {0x1aecc0, 0x449038, wide_string_destroy},
    {0x1aecd0, 0x44d2d8, dyn_array_destroy_elem4_b},
    {0x1aece0, 0x44d2e4, dyn_array_destroy_elem4_b},
    {0x1aecf0, 0x44d6e0, dyn_array_destroy_elem24_6dab0},
    {0x1aed00, 0x44dbe4, dyn_array_destroy_elem4_d_10a480},
    {0x1aed10, 0x45fc10, object204_entry_destroy},
    {0x1aed20, 0x45fc40, object204_entry_destroy},
    {0x1aed30, 0x46bbe4, dyn_array_destroy_elem12_b_58f60},
    {0x1aed90, 0x477d90, loading_screen_destruct},
};

// Push the exit routine, call crt_atexit, pop the argument into ecx; eax keeps the
// result (a failed registration, -1, is ignored: the object is then not destroyed).
// mov ecx, imm32 and the two calls are 5 bytes each.
void RegisterExitRoutine(GuestContext* ctx, uint32_t exit_routine, uint32_t return_address) {
    // The pushed word is crt_atexit's single argument. The caller passes in the return address
    // because this sequence sits at a different offset in different initialisers.
    Push(ctx, exit_routine);
    Call(ctx, return_address, crt_atexit);
    // The callee leaves its argument on the stack, so this pop rebalances it. Without it the
    // caller's Ret would take the exit routine's address for its return address.
    ctx->ecx = Pop(ctx);
}

// Finds the row by linear search; the first match wins. The address must have a row: with no match
// the loop ends without constructing anything and without the guest Ret, so a new entry point and
// its row have to be added together.
void ObjectInitialiser(GuestContext* ctx, uint32_t initialiser) {
    for (const GlobalObjectInit& row : kInitialisers) {
        if (row.initialiser != initialiser) continue;
        // The constructor takes its object in ecx, so this must come before the call.
        ctx->ecx = row.object;
        // The return address is the guest's own: a 5-byte load of ecx and a 5-byte call precede
        // it. For 0x1a5f60 that gives 0x1a5f6a.
        Call(ctx, initialiser + 10, row.constructor);
        // Registration follows construction, so the exit routine is not on the list until the
        // constructor has returned. As atexit routines run last registered first, objects are
        // destroyed in the reverse of their construction order. The push and the second call add
        // 10 more bytes, so for 0x1a5f60 the return address is 0x1a5f74.
        RegisterExitRoutine(ctx, row.exit_routine, initialiser + 20);
        return Ret(ctx);
    }
}

// Works like ObjectInitialiser on the other table, with the same precondition that the address has
// a row.
void ExitDestructor(GuestContext* ctx, uint32_t exit_routine) {
    for (const GlobalObjectExit& row : kExitRoutines) {
        if (row.exit_routine != exit_routine) continue;
        ctx->ecx = row.object;
        // A jump, not a call: no return address is pushed, so the destructor's own return goes
        // straight back to whoever ran the exit routine. That is why no Ret follows here.
        return TailCall(ctx, row.destructor);
    }
}

}  // namespace
}  // namespace guest

// The address appears twice on these lines, as the entry point and as the search key, and the two
// must match; a slip would construct another row's object.
GUEST_FUNCTION(0x1a5f60, global_object_initializer_1a5f60) { ObjectInitialiser(ctx, 0x1a5f60); }
GUEST_FUNCTION(0x1ac060, global_object_initializer_1ac060) { ObjectInitialiser(ctx, 0x1ac060); }
GUEST_FUNCTION(0x1ac080, global_object_initializer_1ac080) { ObjectInitialiser(ctx, 0x1ac080); }
GUEST_FUNCTION(0x1ac0b0, global_object_initializer_1ac0b0) { ObjectInitialiser(ctx, 0x1ac0b0); }
GUEST_FUNCTION(0x1ac0d0, global_object_initializer_1ac0d0) { ObjectInitialiser(ctx, 0x1ac0d0); }
GUEST_FUNCTION(0x1ac0f0, global_object_initializer_1ac0f0) { ObjectInitialiser(ctx, 0x1ac0f0); }
GUEST_FUNCTION(0x1ac110, global_object_initializer_1ac110) { ObjectInitialiser(ctx, 0x1ac110); }
GUEST_FUNCTION(0x1ac130, global_object_initializer_1ac130) { ObjectInitialiser(ctx, 0x1ac130); }
GUEST_FUNCTION(0x1ac150, global_object_initializer_1ac150) { ObjectInitialiser(ctx, 0x1ac150); }
GUEST_FUNCTION(0x1ac170, global_object_initializer_1ac170) { ObjectInitialiser(ctx, 0x1ac170); }
GUEST_FUNCTION(0x1ac190, global_object_initializer_1ac190) { ObjectInitialiser(ctx, 0x1ac190); }
GUEST_FUNCTION(0x1ac1b0, global_object_initializer_1ac1b0) { ObjectInitialiser(ctx, 0x1ac1b0); }
GUEST_FUNCTION(0x1ac1f0, global_object_initializer_1ac1f0) { ObjectInitialiser(ctx, 0x1ac1f0); }
GUEST_FUNCTION(0x1ac280, global_object_initializer_1ac280) { ObjectInitialiser(ctx, 0x1ac280); }
GUEST_FUNCTION(0x1ae3c0, global_object_initializer_1ae3c0) { ObjectInitialiser(ctx, 0x1ae3c0); }
GUEST_FUNCTION(0x1ae3e0, global_object_initializer_1ae3e0) { ObjectInitialiser(ctx, 0x1ae3e0); }
GUEST_FUNCTION(0x1ae400, global_object_initializer_1ae400) { ObjectInitialiser(ctx, 0x1ae400); }
GUEST_FUNCTION(0x1ae420, global_object_initializer_1ae420) { ObjectInitialiser(ctx, 0x1ae420); }
GUEST_FUNCTION(0x1ae440, global_object_initializer_1ae440) { ObjectInitialiser(ctx, 0x1ae440); }
GUEST_FUNCTION(0x1ae460, global_object_initializer_1ae460) { ObjectInitialiser(ctx, 0x1ae460); }
GUEST_FUNCTION(0x1ae480, global_object_initializer_1ae480) { ObjectInitialiser(ctx, 0x1ae480); }
GUEST_FUNCTION(0x1ae4a0, global_object_initializer_1ae4a0) { ObjectInitialiser(ctx, 0x1ae4a0); }
GUEST_FUNCTION(0x1ae4c0, global_object_initializer_1ae4c0) { ObjectInitialiser(ctx, 0x1ae4c0); }
GUEST_FUNCTION(0x1aea20, global_object_initializer_1aea20) { ObjectInitialiser(ctx, 0x1aea20); }
GUEST_FUNCTION(0x1aea40, global_object_initializer_1aea40) { ObjectInitialiser(ctx, 0x1aea40); }
GUEST_FUNCTION(0x1aea60, global_object_initializer_1aea60) { ObjectInitialiser(ctx, 0x1aea60); }
GUEST_FUNCTION(0x1aea80, global_object_initializer_1aea80) { ObjectInitialiser(ctx, 0x1aea80); }
GUEST_FUNCTION(0x1aeaa0, global_object_initializer_1aeaa0) { ObjectInitialiser(ctx, 0x1aeaa0); }
GUEST_FUNCTION(0x1aeac0, global_object_initializer_1aeac0) { ObjectInitialiser(ctx, 0x1aeac0); }
GUEST_FUNCTION(0x1aeb00, global_object_initializer_1aeb00) { ObjectInitialiser(ctx, 0x1aeb00); }

// The log device's words come with the image: only its exit routine is registered.
GUEST_FUNCTION(0x1aeae0, exit_log_registration) {
    // No constructor call comes first, so only the push and the call precede the return address:
    // 0x1aeae0 + 10 = 0x1aeaea, where the table-driven initialisers use + 20. The routine
    // registered, 0x1aed40, is defined in static_initialisers.cpp.
    guest::RegisterExitRoutine(ctx, 0x1aed40, 0x1aeae0 + 10);
    return Ret(ctx);
}

// The gaps in this address run are deliberate: 0x1aeb30, 0x1aeb40, 0x1aebc0 and 0x1aed40 have
// bodies in static_initialisers.cpp, and 0x1aec00 to 0x1aec20 follow below.
GUEST_FUNCTION(0x1aeb20, global_object_exit_destructor_1aeb20) { ExitDestructor(ctx, 0x1aeb20); }
GUEST_FUNCTION(0x1aeb50, global_object_exit_destructor_1aeb50) { ExitDestructor(ctx, 0x1aeb50); }
GUEST_FUNCTION(0x1aeb60, global_object_exit_destructor_1aeb60) { ExitDestructor(ctx, 0x1aeb60); }
GUEST_FUNCTION(0x1aeb70, global_object_exit_destructor_1aeb70) { ExitDestructor(ctx, 0x1aeb70); }
GUEST_FUNCTION(0x1aeb80, global_object_exit_destructor_1aeb80) { ExitDestructor(ctx, 0x1aeb80); }
GUEST_FUNCTION(0x1aeb90, global_object_exit_destructor_1aeb90) { ExitDestructor(ctx, 0x1aeb90); }
GUEST_FUNCTION(0x1aeba0, global_object_exit_destructor_1aeba0) { ExitDestructor(ctx, 0x1aeba0); }
GUEST_FUNCTION(0x1aebb0, global_object_exit_destructor_1aebb0) { ExitDestructor(ctx, 0x1aebb0); }
GUEST_FUNCTION(0x1aebd0, global_object_exit_destructor_1aebd0) { ExitDestructor(ctx, 0x1aebd0); }
GUEST_FUNCTION(0x1aebe0, global_object_exit_destructor_1aebe0) { ExitDestructor(ctx, 0x1aebe0); }
GUEST_FUNCTION(0x1aebf0, global_object_exit_destructor_1aebf0) { ExitDestructor(ctx, 0x1aebf0); }
GUEST_FUNCTION(0x1aec30, global_object_exit_destructor_1aec30) { ExitDestructor(ctx, 0x1aec30); }
GUEST_FUNCTION(0x1aec40, global_object_exit_destructor_1aec40) { ExitDestructor(ctx, 0x1aec40); }
GUEST_FUNCTION(0x1aec50, global_object_exit_destructor_1aec50) { ExitDestructor(ctx, 0x1aec50); }
GUEST_FUNCTION(0x1aec60, global_object_exit_destructor_1aec60) { ExitDestructor(ctx, 0x1aec60); }
GUEST_FUNCTION(0x1aec70, global_object_exit_destructor_1aec70) { ExitDestructor(ctx, 0x1aec70); }
GUEST_FUNCTION(0x1aec80, global_object_exit_destructor_1aec80) { ExitDestructor(ctx, 0x1aec80); }
GUEST_FUNCTION(0x1aec90, global_object_exit_destructor_1aec90) { ExitDestructor(ctx, 0x1aec90); }
GUEST_FUNCTION(0x1aeca0, global_object_exit_destructor_1aeca0) { ExitDestructor(ctx, 0x1aeca0); }
GUEST_FUNCTION(0x1aecb0, global_object_exit_destructor_1aecb0) { ExitDestructor(ctx, 0x1aecb0); }
GUEST_FUNCTION(0x1aecc0, global_object_exit_destructor_1aecc0) { ExitDestructor(ctx, 0x1aecc0); }
GUEST_FUNCTION(0x1aecd0, global_object_exit_destructor_1aecd0) { ExitDestructor(ctx, 0x1aecd0); }
GUEST_FUNCTION(0x1aece0, global_object_exit_destructor_1aece0) { ExitDestructor(ctx, 0x1aece0); }
GUEST_FUNCTION(0x1aecf0, global_object_exit_destructor_1aecf0) { ExitDestructor(ctx, 0x1aecf0); }
GUEST_FUNCTION(0x1aed00, global_object_exit_destructor_1aed00) { ExitDestructor(ctx, 0x1aed00); }
GUEST_FUNCTION(0x1aed10, global_object_exit_destructor_1aed10) { ExitDestructor(ctx, 0x1aed10); }
GUEST_FUNCTION(0x1aed20, global_object_exit_destructor_1aed20) { ExitDestructor(ctx, 0x1aed20); }
GUEST_FUNCTION(0x1aed30, global_object_exit_destructor_1aed30) { ExitDestructor(ctx, 0x1aed30); }
GUEST_FUNCTION(0x1aed90, global_object_exit_destructor_1aed90) { ExitDestructor(ctx, 0x1aed90); }

// Three reach their destructor through one more jump (a yield point): the array
// holder's array at +4, and the two string maps.
GUEST_FUNCTION(0x1aec00, global_object_exit_destructor_1aec00) {
    ctx->ecx = 0x417f20;
    // The destructor works on the array inside the holder, so it receives 0x417f24 and not the
    // address the constructor was given.
    ctx->ecx += 4;
    // ecx is already loaded here, so nothing but the jump remains once the yield point has passed.
    YieldCheck(ctx);
    return TailCall(ctx, dyn_array_destroy_elem4_e_63450);
}
// No row in kInitialisers constructs the map at 0x448b44; this routine is registered when the map
// is first used, as is the next one for 0x448b5c.
GUEST_FUNCTION(0x1aec10, global_object_exit_destructor_1aec10) {
    ctx->ecx = 0x448b44;
    YieldCheck(ctx);
    return TailCall(ctx, string_map_destroy);
}
GUEST_FUNCTION(0x1aec20, global_object_exit_destructor_1aec20) {
    ctx->ecx = 0x448b5c;
    YieldCheck(ctx);
    return TailCall(ctx, string_map_destroy);
}
