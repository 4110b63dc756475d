; ADM3A.TIO: the ADM-3A terminal. Control codes: BEL, BS, LF (down), VT (up),
; FF (right), CR, SUB (clear screen), RS (home), and ESC = row col with each
; coordinate + 32 (20h). TAB (to the next multiple of 8) is added for the
; program's own menus. Characters that reach the last column wrap. Online,
; left, right and Home send the ADM-3A's control codes.

AUTOWRAP equ 1
%include "common.inc"

; Online: left, right and Home as the ADM-3A's keyboard sends them. Its up
; and down (VT, LF) are left out: they are the command and escape triggers
; of many installations.
emu_keys:
        db 4Dh, 1, 0Ch
        db 4Bh, 1, 08h
        db 47h, 1, 1Eh
        db 0

emu_reset:
        ret

emu_control:
        cmp al, 1Bh
        je .escape
        mov cl, 1
        cmp al, 07h
        je bell
        cmp al, 08h
        je backspace
        cmp al, 09h
        je tab
        cmp al, 0Ah
        je line_feed
        cmp al, 0Bh
        je cursor_up
        cmp al, 0Ch
        je cursor_right
        cmp al, 0Dh
        je carriage_return
        cmp al, 1Ah
        je clear_screen
        cmp al, 1Eh
        je home
        ret                             ; the others are ignored
.escape:
        SET_STATE escape
        ret

escape:                                 ; after ESC: "=" starts an address
        SET_GROUND
        cmp al, '='
        jne .done
        SET_STATE address_row
.done:
        ret

address_row:
        call coordinate
        mov [cs:row], al
        SET_STATE address_column
        ret

address_column:
        SET_GROUND
        call coordinate
        mov dl, al
        mov dh, [cs:row]
        jmp set_cursor_clamped

row     db 0
