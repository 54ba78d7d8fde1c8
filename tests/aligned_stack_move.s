# The moves that the stack check must reject, for a test of the check itself.
	.text
	.globl	aligned_stack_moves
aligned_stack_moves:
	vmovdqa	%ymm0, 0x20(%rsp)
	vmovdqa64	0x40(%rbp), %zmm1
	ret
