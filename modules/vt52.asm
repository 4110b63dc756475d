; VT52.TIO: the VT52 terminal. Control codes BEL, BS, HT, LF, CR and ESC;
; escapes A B C D (cursor up, down, right, left), H (home), I (reverse line
; feed), J (erase to the end of the screen), K (erase to the end of the line),
; Y row col (each + 32). Other escapes are ignored. A character in the last
; column stays there. Online, the arrows and F1-F4 send the VT52's sequences.

AUTOWRAP equ 0
%include "common.inc"

; Online: the arrows and PF1-PF4 (F1-F4) as the VT52 sends them.
emu_keys:
        db 48h, 2, 1Bh, 'A'
        db 50h, 2, 1Bh, 'B'
        db 4Dh, 2, 1Bh, 'C'
        db 4Bh, 2, 1Bh, 'D'
        db 3Bh, 2, 1Bh, 'P'
        db 3Ch, 2, 1Bh, 'Q'
        db 3Dh, 2, 1Bh, 'R'
        db 3Eh, 2, 1Bh, 'S'
        db 0

emu_reset:
        ret

emu_control:
        cmp al, 1Bh
        je .escape
        cmp al, 07h
        je bell
        cmp al, 08h
        je backspace
        cmp al, 09h
        je tab
        cmp al, 0Ah
        je line_feed
        cmp al, 0Dh
        je carriage_return
        ret
.escape:
        SET_STATE escape
        ret

escape:
        SET_GROUND
        mov cl, 1
        cmp al, 'A'
        je cursor_up
        cmp al, 'B'
        je cursor_down
        cmp al, 'C'
        je cursor_right
        cmp al, 'D'
        je cursor_left
        cmp al, 'H'
        je home
        cmp al, 'I'
        je reverse_line_feed
        cmp al, 'J'
        je erase_to_end_of_screen
        cmp al, 'K'
        je erase_to_end_of_line
        cmp al, 'Y'
        je .address
        ret
.address:
        SET_STATE address_row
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
